// Page entry: mounts the page root. Inside the desktop program the root
// will show the access gate; anywhere else it shows the browser notice.
import { createRoot } from 'react-dom/client';
import './assets/app.css';
import { PageRoot } from './shell/PageRoot';

createRoot(document.getElementById('root')!).render(<PageRoot />);
