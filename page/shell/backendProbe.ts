// Whether the backend answers at all: after a request that failed without an
// answer, this tells a busy or slow server from one that cannot be reached.
// Any HTTP answer counts, read or not (an opaque answer needs no CORS header).

export async function backendAnswers(
  origin: string | undefined,
  fetchImpl: typeof fetch,
  timeoutMs = 5000,
): Promise<boolean> {
  if (!origin) return false;
  try {
    const signal = AbortSignal.timeout(timeoutMs);
    await fetchImpl(`${origin}/healthz`, { mode: 'no-cors', cache: 'no-store', signal });
    return true;
  } catch {
    return false;
  }
}
