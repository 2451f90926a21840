// The program's commands and events, typed. Pages reach the program through this module alone.
export { errorCode, errorMessage, windowLabel } from './bridge';
export * from './backup';
export * from './desktop';
export * from './events';
export * from './filing';
export * from './folderLock';
export * from './gate';
export * from './mcp';
export * from './mqtt';
export * from './passwords';
export * from './sentry';
export * from './shell';
export * from './storage';
export * from './updater';
export * from './vault';
export * from './workspaces';
