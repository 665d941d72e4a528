// Test certificates: a private CA and a certificate for 127.0.0.1 signed by
// it, made with openssl, for the TLS tests of the server, the page and the
// desktop program.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

/** Files `<name>-ca.crt`, `<name>-server.crt` and `.key` in `dir`: { ca, cert, key }. */
export function makeCertificates(dir, name, { days = 2, expired = false } = {}) {
  const openssl = (...args) => execFileSync('openssl', args, { stdio: 'pipe' });
  const ca = join(dir, `${name}-ca`);
  openssl(
    'req',
    '-x509',
    '-newkey',
    'ec',
    '-pkeyopt',
    'ec_paramgen_curve:P-256',
    '-nodes',
    '-keyout',
    `${ca}.key`,
    '-out',
    `${ca}.crt`,
    '-days',
    '3',
    '-subj',
    `/CN=Trellik test CA ${name}`,
  );
  const server = join(dir, `${name}-server`);
  openssl(
    'req',
    '-newkey',
    'ec',
    '-pkeyopt',
    'ec_paramgen_curve:P-256',
    '-nodes',
    '-keyout',
    `${server}.key`,
    '-out',
    `${server}.csr`,
    '-subj',
    '/CN=127.0.0.1',
  );
  writeFileSync(`${server}.ext`, 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n');
  // -days -1 ends the validity a day before it starts: expired from the outset.
  const validity = ['-days', expired ? '-1' : String(days)];
  openssl(
    'x509',
    '-req',
    '-in',
    `${server}.csr`,
    '-CA',
    `${ca}.crt`,
    '-CAkey',
    `${ca}.key`,
    '-CAcreateserial',
    '-out',
    `${server}.crt`,
    '-extfile',
    `${server}.ext`,
    ...validity,
  );
  return { ca: `${ca}.crt`, cert: `${server}.crt`, key: `${server}.key` };
}
