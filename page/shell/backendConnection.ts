// How the four cloud services reach our backend. Over plain HTTP (the local
// trellik-server) they use the SDK's emulator connections. Over HTTPS (a
// shared deployment) the emulator connections would drop to plain HTTP, so
// sign-in keeps its emulator connection (which keeps the https scheme),
// document reads use the SDK's host/ssl settings and callables a custom
// domain that already holds the project and region; file storage uses our
// own client (backendStorage.ts), the SDK's storage cannot speak TLS to us.

export interface BackendConnection {
  /** Origin for connectAuthEmulator (scheme kept). */
  authOrigin: string;
  /** Plain HTTP: the emulator host and port of the other services. */
  emulator?: { host: string; port: number };
  /** HTTPS: settings for initializeFirestore and getFunctions. */
  tls?: { firestoreHost: string; functionsDomain: string; storageBase: string };
}

export function backendConnection(backendUrl: string, projectId: string, bucket: string): BackendConnection {
  const url = new URL(backendUrl);
  if (url.protocol !== 'https:' && url.protocol !== 'http:') {
    throw new Error(`The backend address must start with http:// or https://, not ${url.protocol}`);
  }
  const port = Number(url.port || (url.protocol === 'https:' ? 443 : 80));
  if (url.protocol === 'http:') return { authOrigin: url.origin, emulator: { host: url.hostname, port } };
  return {
    authOrigin: url.origin,
    tls: {
      firestoreHost: url.host,
      functionsDomain: `${url.origin}/${projectId}/us-central1`,
      storageBase: `${url.origin}/v0/b/${encodeURIComponent(bucket.replace(/^gs:\/\//, ''))}/o`,
    },
  };
}
