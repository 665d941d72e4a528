// Page entry. Importing the cloud module creates the cloud handles, starts
// the optional analytics and the switch to in-memory sign-in; then the page
// root is mounted: the access gate inside the desktop program, the browser
// notice anywhere else.
import './shell/cloud';
import { createRoot } from 'react-dom/client';
import './assets/app.css';
import { applyTheme, initialTheme } from './operations/theme';
import { PageRoot } from './shell/PageRoot';

// The device access screen already wears the theme this device last chose.
applyTheme(initialTheme());
createRoot(document.getElementById('root')!).render(<PageRoot />);
