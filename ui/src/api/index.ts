// The program's commands and events, typed. Pages reach the program through this module alone.
export { errorCode, errorMessage, windowLabel } from './bridge';
export * from './archive';
export * from './backup';
export * from './browser';
export * from './browserProxy';
export * from './desktop';
export * from './events';
export * from './fileLock';
export * from './filing';
export * from './folderAccess';
export * from './folderLock';
export * from './mail';
export * from './gate';
// Identity: the fingerprint preview.
export * from './identity';
export * from './mailSending';
export * from './llm';
export * from './mcp';
export * from './mqtt';
export * from './passwords';
export * from './sentry';
export * from './share';
export * from './shell';
export * from './storage';
export * from './updater';
export * from './vault';
export * from './workspaces';
