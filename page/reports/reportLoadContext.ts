// How the Reports tab reads and prepares its snapshot: the activity log in
// pages, the work on the page a slice at a time with turns for the page
// between them. A test hands the view slices it drives itself; the
// benchmark, a whole read prepared in one go to compare against.
import { createContext } from 'react';
import { PAGE_REPORT_LOAD, type ReportLoadOptions } from './reportData';

export const ReportLoadContext = createContext<ReportLoadOptions>(PAGE_REPORT_LOAD);
