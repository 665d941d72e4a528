// Background images in cloud file storage through the Firebase SDK:
// download, metadata and delete as the SDK does them. Uploads to our own
// backend are sent as the SDK's multipart upload over XMLHttpRequest, which
// reports how much has been sent (the SDK's multipart upload does not) and
// lets the page show the backend's own reason for a refusal (the SDK keeps
// only the HTTP reason phrase). Against a backend without that origin the
// SDK's resumable upload is used, which reports progress itself.
import { deleteObject, getBlob, getMetadata, ref, uploadBytesResumable } from 'firebase/storage';
import { auth, backendFiles, storage } from '../shell/cloud';
import { cloudSettings } from '../shell/cloudSettings';
import type { BackgroundStorage } from './yardBackgrounds';

/** A storage failure as the page sees it: a code and a message for the user. */
class StorageFailure extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(message);
  }
}

const STATUS_CODES: Record<number, string> = {
  401: 'storage/unauthenticated',
  403: 'storage/unauthorized',
  404: 'storage/object-not-found',
};

function multipartUpload(
  path: string,
  file: Blob,
  contentType: string,
  customMetadata: Record<string, string>,
  token: string,
  onProgress?: (fraction: number) => void,
): Promise<void> {
  const bucket = cloudSettings.storageBucket.replace(/^gs:\/\//, '');
  const url = `${cloudSettings.backendUrl}/v0/b/${encodeURIComponent(bucket)}/o?name=${encodeURIComponent(path)}`;
  const boundary = String(Math.random()).slice(2) + String(Date.now());
  const metadata = JSON.stringify({ name: path, contentType, metadata: customMetadata });
  const body = new Blob([
    `--${boundary}\r\nContent-Type: application/json; charset=utf-8\r\n\r\n${metadata}\r\n`,
    `--${boundary}\r\nContent-Type: ${contentType}\r\n\r\n`,
    file,
    `\r\n--${boundary}--`,
  ]);
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open('POST', url);
    request.setRequestHeader('Authorization', `Firebase ${token}`);
    request.setRequestHeader('X-Goog-Upload-Protocol', 'multipart');
    request.setRequestHeader('Content-Type', `multipart/related; boundary=${boundary}`);
    request.upload.onprogress = (event) => {
      if (event.lengthComputable && event.total > 0) onProgress?.(event.loaded / event.total);
    };
    request.onload = () => {
      if (request.status >= 200 && request.status < 300) {
        resolve();
        return;
      }
      let message = '';
      try {
        message = String(JSON.parse(request.responseText)?.error?.message ?? '');
      } catch {
        message = '';
      }
      reject(new StorageFailure(STATUS_CODES[request.status] ?? 'storage/unknown', message));
    };
    request.onerror = () => reject(new StorageFailure('storage/unknown', ''));
    request.send(body);
  });
}

export const firebaseBackgroundStorage: BackgroundStorage = {
  // A backend on HTTPS is reached by the page's own client; the SDK's storage cannot speak TLS to it.
  download: (path) => (backendFiles ? backendFiles.download(path) : getBlob(ref(storage, path))),

  async customMetadata(path) {
    if (backendFiles) return (await backendFiles.metadata(path)).customMetadata;
    return (await getMetadata(ref(storage, path))).customMetadata ?? {};
  },

  async upload(path, file, contentType, customMetadata, onProgress) {
    if (cloudSettings.backendUrl) {
      const token = (await auth.currentUser?.getIdToken()) ?? '';
      await multipartUpload(path, file, contentType, customMetadata, token, onProgress);
      return;
    }
    const task = uploadBytesResumable(ref(storage, path), file, { contentType, customMetadata });
    task.on('state_changed', (snapshot) => {
      if (snapshot.totalBytes > 0) onProgress?.(snapshot.bytesTransferred / snapshot.totalBytes);
    });
    await task;
  },

  remove: (path) => (backendFiles ? backendFiles.remove(path) : deleteObject(ref(storage, path))),
};
