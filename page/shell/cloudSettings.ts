// Cloud project settings compiled into the page. Values come from build-time
// settings (VITE_TRELLIK_*) with defaults for the local trellik-server,
// except the backend: inside the desktop program the page talks to the
// backend the program was set to (its settings file), so one page bundle
// serves every company; VITE_TRELLIK_BACKEND_URL is for the page outside the
// program (the test stand in Chromium, development).
import { hostBackendUrl } from './installedApp';

export interface CloudSettings {
  apiKey: string;
  authDomain: string;
  projectId: string;
  storageBucket: string;
  messagingSenderId: string;
  appId: string;
  measurementId?: string;
  /** Origin of the backend that serves all four services, e.g. http://127.0.0.1:8790. */
  backendUrl?: string;
}

const env = import.meta.env;

export const cloudSettings: CloudSettings = {
  apiKey: env.VITE_TRELLIK_API_KEY ?? 'trellik-local-web-api-key-000000000000',
  authDomain: env.VITE_TRELLIK_AUTH_DOMAIN ?? 'trellik-local.firebaseapp.com',
  projectId: env.VITE_TRELLIK_PROJECT_ID ?? 'trellik-local',
  storageBucket: env.VITE_TRELLIK_STORAGE_BUCKET ?? 'trellik-local.appspot.com',
  messagingSenderId: env.VITE_TRELLIK_MESSAGING_SENDER_ID ?? '000000000000',
  appId: env.VITE_TRELLIK_APP_ID ?? '1:000000000000:web:0000000000000000',
  measurementId: env.VITE_TRELLIK_MEASUREMENT_ID || undefined,
  backendUrl: hostBackendUrl() ?? env.VITE_TRELLIK_BACKEND_URL ?? 'http://127.0.0.1:8790',
};
