// How the Reports tab runs the preparation of its snapshot: a slice at a
// time with turns for the page between them. A test hands the view slices
// it drives itself; the benchmark, a one-go run to compare against.
import { createContext } from 'react';
import { PAGE_SLICES, type SliceOptions } from '../shell/slices';

export const ReportSlicesContext = createContext<SliceOptions>(PAGE_SLICES);
