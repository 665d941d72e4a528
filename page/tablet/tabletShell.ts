// The tablet shell: loaded by the entry document that trellik-server serves
// under /app/, before the page's own script, it gives the page what the
// desktop program gives it: the installed-app flag, the command bridge with
// the two device-key commands, the backend origin (this origin) and the
// device type this machine asks approval as. In a browser that lacks what
// the device key needs, it defines none of them (so the page shows its
// browser notice) and puts the reason above it.
import { indexedDbKeyStore } from './deviceKeyStore';
import { tabletCommands } from './tabletCommands';
import { browserFeatures, unsupportedReason } from './tabletSupport';

function defineReadOnly(name: string, value: unknown) {
  Object.defineProperty(window, name, { value, writable: false, configurable: false, enumerable: false });
}

function showUnsupported(reason: string) {
  const show = () => {
    const notice = document.createElement('div');
    notice.setAttribute('role', 'alert');
    notice.className = 'tablet-unsupported';
    notice.textContent = `Trellik cannot run in this browser. ${reason}`;
    // The page's style sheet styles nothing outside its root.
    Object.assign(notice.style, {
      margin: '12px auto',
      maxWidth: '936px',
      padding: '12px 16px',
      borderRadius: '10px',
      background: '#fff0c2',
      color: '#744900',
      font: '16px/1.45 system-ui, sans-serif',
    });
    document.body.prepend(notice);
  };
  if (document.body) show();
  else document.addEventListener('DOMContentLoaded', show, { once: true });
}

const features = browserFeatures(globalThis);
const reason = unsupportedReason(features);
if (reason) {
  showUnsupported(reason);
} else {
  const commands = tabletCommands(indexedDbKeyStore(features.indexedDB!, features.subtle!), features.subtle!);
  defineReadOnly('__TRELLIK_INSTALLED_APP__', true);
  defineReadOnly('__TRELLIK_BACKEND_URL__', window.location.origin);
  defineReadOnly('__TRELLIK_DEVICE_PLATFORM__', 'android');
  defineReadOnly(
    '__TRELLIK__',
    Object.freeze({ invoke: (command: string, args?: unknown) => commands.invoke(command, args) }),
  );
  // The page's own files for a quick start; a browser without service
  // workers simply loads them from the server each time.
  if ('serviceWorker' in navigator) {
    navigator.serviceWorker.register('./service-worker.js', { scope: './' }).catch(() => undefined);
  }
}
