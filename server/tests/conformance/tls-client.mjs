// The SDK over HTTPS, run by tls.test.mjs in a child process (Node reads the
// extra trusted CAs, NODE_EXTRA_CA_CERTS, only at start). Enters as the page
// does: signs in, asks for device access, waits for a line on standard input
// (the test approves the device meanwhile), opens a device session with a
// custom token, reads the user's profile, calls a callable and hears its change
// on the live feed. Prints one JSON line per step. Usage: node tls-client.mjs ORIGIN EMAIL PASSWORD UID ORG
import { createHash, generateKeyPairSync, sign } from 'node:crypto';
import { once } from 'node:events';

import { initializeApp } from 'firebase/app';
import {
  connectAuthEmulator,
  inMemoryPersistence,
  initializeAuth,
  signInWithCustomToken,
  signInWithEmailAndPassword,
} from 'firebase/auth';
import { doc, getDoc, initializeFirestore, setLogLevel } from 'firebase/firestore/lite';
import { getFunctions, httpsCallable } from 'firebase/functions';

setLogLevel('silent');
const [origin, email, password, uid, org] = process.argv.slice(2);
const app = initializeApp({ apiKey: 'k', projectId: 'trellik-local', appId: '1:0:web:0' });
const auth = initializeAuth(app, { persistence: inMemoryPersistence });
connectAuthEmulator(auth, origin, { disableWarnings: true });
const db = initializeFirestore(app, { host: new URL(origin).host, ssl: true });
const functions = getFunctions(app, `${origin}/trellik-local/us-central1`);
const call = async (name, data) => (await httpsCallable(functions, name)(data)).data;
const say = (value) => console.log(JSON.stringify(value));

try {
  await signInWithEmailAndPassword(auth, email, password);
  const { publicKey, privateKey } = generateKeyPairSync('ec', { namedCurve: 'P-256' });
  const pem = publicKey.export({ type: 'spki', format: 'pem' });
  await call('requestDeviceEnrollment', { name: 'TLS client', platform: 'windows', publicKey: pem });
  const deviceId = createHash('sha256').update(`${org}\n${pem}`, 'utf8').digest('hex');
  say({ step: 'requested', deviceId });
  await once(process.stdin, 'data');
  const { challenge, message } = await call('deviceSessionChallenge', { deviceId });
  const signature = sign('sha256', Buffer.from(message, 'utf8'), {
    key: privateKey,
    dsaEncoding: 'ieee-p1363',
  });
  const { token } = await call('openDeviceSession', {
    deviceId,
    challengeId: challenge.id,
    signature: signature.toString('base64url'),
  });
  const user = (await signInWithCustomToken(auth, token)).user;
  const profile = await getDoc(doc(db, 'users', uid));
  const status = await call('deviceSessionStatus', {});
  // The live change feed streams over TLS too: its first line, then the change a callable makes.
  const feed = await fetch(`${origin}/live/v1/changes`, {
    headers: { authorization: `Bearer ${await user.getIdToken()}` },
  });
  const reader = feed.body.getReader();
  const decoder = new TextDecoder();
  let text = '';
  const readLine = async () => {
    while (!text.includes('\n')) {
      const { value, done } = await reader.read();
      if (done) return null;
      text += decoder.decode(value, { stream: true });
    }
    const line = JSON.parse(text.slice(0, text.indexOf('\n')));
    text = text.slice(text.indexOf('\n') + 1);
    return line;
  };
  const hello = await readLine();
  const second = generateKeyPairSync('ec', { namedCurve: 'P-256' }).publicKey.export({
    type: 'spki',
    format: 'pem',
  });
  await call('requestDeviceEnrollment', { name: 'TLS client 2', platform: 'windows', publicKey: second });
  const change = await readLine();
  await reader.cancel();
  say({
    ok: true,
    uid: user.uid,
    profile: profile.exists(),
    status: typeof status,
    live: [hello?.type, change?.type, change?.seq === hello?.seq + 1],
  });
} catch (e) {
  say({ ok: false, code: e.code ?? '', message: String(e.message) });
}
process.exit(0);
