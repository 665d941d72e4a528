// The worker that writes Excel workbooks off the page's thread (see
// xlsxOffThread.ts): one request, one answer with the bytes or the failure.
import { answerWorkbookRequest } from './xlsxOffThread';

self.onmessage = async (event: MessageEvent) => {
  const answer = await answerWorkbookRequest(event.data);
  if ('bytes' in answer) self.postMessage(answer, { transfer: [answer.bytes.buffer] });
  else self.postMessage(answer);
};
