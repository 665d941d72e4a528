// The built-in aerial picture of the Larkfield yard, carried in the page
// bundle. It stands in for the aerial layer of a yard with the built-in
// layout (see withBuiltInAerial). Made by page/assets/aerial/drawAerial.mjs.
import url from '../assets/larkfield-yard-2025-no-cars.png';

export const BUILT_IN_AERIAL_URL: string = url;
