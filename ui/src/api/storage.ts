/** Object storage, reached with an S3 credential of the vault. The secret key never comes to the page. */
import { type Call, errorCode, errorMessage, invoke as invokeCommand } from './bridge';

export interface StorageEntry {
  key: string;
  size: number;
  /** As the server wrote it. */
  last_modified: string;
}

export interface StorageListing {
  /** Whole prefixes, each normally ending with "/". */
  folders: string[];
  files: StorageEntry[];
  /** The bucket that was listed: the credential's default one when none was named. */
  bucket: string;
  /** The level holds more than one listing brings. */
  truncated: boolean;
}

export type PresignMethod = 'GET' | 'PUT';

/** A bucket of null is the credential's default one. */
export interface StoragePlace {
  credentialName: string;
  bucket: string | null;
}

/** A store answers a failure with an XML document, whose code and message are what a person can read of it. */
export function readableFailure(error: unknown) {
  const message = errorMessage(error);
  const code = /<Code>([^<]+)<\/Code>/.exec(message)?.[1];
  const start = message.search(/<\?xml|<Error>/);
  if (!code || start < 0) return error;
  const said = /<Message>([^<]+)<\/Message>/.exec(message)?.[1];
  return { code: errorCode(error), message: message.slice(0, start) + (said ? `${code}（${said}）` : code) };
}

const invoke = <Result = null>(...call: Call) =>
  invokeCommand<Result>(...call).catch((error: unknown) => Promise.reject(readableFailure(error)));

/** What the server says when neither the call nor the credential names a bucket. */
const lacksBucket = (error: unknown) =>
  errorCode(error) === 'INVALID_INPUT' && errorMessage(error).includes('default_bucket');

export const storage = {
  /** Null when no bucket was named and the credential has no default one. */
  list: ({ credentialName, bucket }: StoragePlace, prefix: string) =>
    invoke<StorageListing>('storage_list', { credentialName, bucket, prefix }).catch((error: unknown) => {
      if (bucket === null && lacksBucket(error)) return null;
      throw error;
    }),
  createFolder: ({ credentialName, bucket }: StoragePlace, folderKey: string) =>
    invoke('storage_create_folder', { credentialName, bucket, folderKey }),
  /** Gives the number of objects deleted. */
  deleteFolder: ({ credentialName, bucket }: StoragePlace, folderPrefix: string) =>
    invoke<number>('storage_delete_folder', { credentialName, bucket, folderPrefix }),
  /** Gives the number of bytes sent. */
  upload: ({ credentialName, bucket }: StoragePlace, objectKey: string, fileLocalPath: string) =>
    invoke<number>('storage_upload', { credentialName, bucket, objectKey, fileLocalPath }),
  /** Gives the size of the file. A download that stopped halfway goes on where it stopped. */
  download: ({ credentialName, bucket }: StoragePlace, objectKey: string, destPath: string) =>
    invoke<number>('storage_download', { credentialName, bucket, objectKey, destPath }),
  remove: ({ credentialName, bucket }: StoragePlace, objectKey: string) =>
    invoke('storage_delete', { credentialName, bucket, objectKey }),
  copy: ({ credentialName, bucket }: StoragePlace, srcKey: string, destBucket: string | null, destKey: string) =>
    invoke('storage_copy', { credentialName, srcBucket: bucket, srcKey, destBucket, destKey }),
  rename: ({ credentialName, bucket }: StoragePlace, srcKey: string, destKey: string) =>
    invoke('storage_rename', { credentialName, bucket, srcKey, destKey }),
  presign: ({ credentialName, bucket }: StoragePlace, objectKey: string, method: PresignMethod, expiresSecs: number) =>
    invoke<string>('storage_presign', { credentialName, bucket, objectKey, method, expiresSecs }),
  publicUrl: ({ credentialName }: StoragePlace, objectKey: string) =>
    invoke<string>('storage_public_url', { credentialName, objectKey }),
};
