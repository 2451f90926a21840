import type { ArchiveProgress } from './archive';
import type { TabsSnapshot } from './browser';
import type { DownloadsChanged } from './downloads';
import type { FaviconPayload } from './browsingData';
import type { OtpField, PromptView } from './browserPasswords';
import type { AutostartDiagnosis, ExternalOpen, Notice, ShellRequest } from './desktop';
import type { FileLockProgress } from './fileLock';
import type { AccessBurstEvent, ClipboardCopyEvent, DeniedEvent } from './folderAccess';
import type { FolderLockProgress, LockedFolderState } from './folderLock';
import type { ApprovalRequest } from './gate';
import type { PermissionPrompt } from './pageFeatures';
import type { ShareProgress } from './share';
import type { StreamEvent } from './llm';
import type { UpdateSnapshot } from './updater';

/** Every event that the program pushes, with its payload. */
export interface Events {
  'applock://locked': null;
  'applock://unlocked': null;
  'archive://progress': ArchiveProgress;
  'autostart://blocked': AutostartDiagnosis;
  /** A detached window could not hand its tabs back to the main window; the text says why. */
  'browser://return-error': string;
  /** A key of ours pressed in a page, which the window named performs. */
  'browser://shortcut': { window: string; action: string };
  'browser://tabs-changed': TabsSnapshot;
  /** Downloads that changed or went. */
  'browser://downloads': DownloadsChanged;
  /** A tab's page has a new icon. */
  'browser://favicon': FaviconPayload;
  // Page features.
  /** Every prompt that waits, after each change. */
  'browser://permission-prompts': PermissionPrompt[];
  /** The user picked an account in a page's context menu; the window named fills it. */
  'browser://context-fill': { window: string; cred_id: string };
  /** The zoom kept for each host, after each change. */
  'browser://zoom': Record<string, number>;
  // Passwords: a login to save or update, offers dropped unanswered, one-time-code fields, and the save bubble.
  'browser://password-prompt': PromptView;
  'browser://password-prompt-cleared': string[];
  'browser://otp-field': OtpField;
  'browser://pw-bubble-hidden': null;
  'pw-bubble://payload': PromptView;
  'external://open-url': ExternalOpen;
  'file-lock://progress': FileLockProgress;
  'folder-lock://access-burst': AccessBurstEvent;
  'folder-lock://clipboard-copy': ClipboardCopyEvent;
  'folder-lock://denied': DeniedEvent;
  'folder-lock://progress': FolderLockProgress;
  'folder-lock://state': { id: string; state: LockedFolderState };
  /** Folders changed state without a page asking: from the tray, when the screen locked, a drive came, or at start. */
  'folder-lock://refresh': null;
  'health:ping': null;
  /** How many scheduled mails a round sent. */
  'mail://scheduled-sent': number;
  'mail://new-mail': number;
  'mail://unread-changed': null;
  'notice-strip://items': Notice[];
  'notice-strip://open': { route: string };
  'share://progress': ShareProgress;
  'shell://verb': ShellRequest;
  /** Whether a tray shows the icon, from which a hidden window comes back. */
  'show-close-dialog': { tray: boolean };
  'tray:install-update': null;
  'updater://state': UpdateSnapshot;
  'vault://ai-kill-switch-changed': boolean;
  'vault://approval-exempt-changed': null;
  'vault://approval-needed': ApprovalRequest;
  'vault://approval-pending': number;
  'vault://credential-viewer-updated': null;
  'vault://llm-stream': StreamEvent;
}

export function listen<Name extends keyof Events>(name: Name, handler: (payload: Events[Name]) => void) {
  return window.__TAVIK__.listen(name, handler as (payload: unknown) => void);
}
