// Device id and key fingerprint. The device id names this machine's key
// within one organization: the lower-case hex SHA-256 of the UTF-8 bytes of
// the organization id, a line feed and the device public key's PEM text,
// byte for byte as the desktop program returned it. The backend keys each
// enrollment by the same digest, so nothing may be trimmed or normalised.
// The fingerprint is what the system owner reads aloud to the person holding
// the device: the id in upper case, in blank-separated groups of four.

export async function computeDeviceId(organizationId: string, publicKeyPem: string): Promise<string> {
  const bytes = new TextEncoder().encode(`${organizationId}\n${publicKeyPem}`);
  const digest = await crypto.subtle.digest('SHA-256', bytes);
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

export function keyFingerprint(deviceId: string): string {
  return (deviceId.toUpperCase().match(/.{1,4}/gs) ?? []).join(' ');
}
