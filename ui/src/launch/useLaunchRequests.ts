import { App } from 'antd';
import { useEffect } from 'react';
import { launch, type ExternalOpen, type ShellRequest } from '../api';
import { useAction, useEvent } from '../frame/hooks';

export const describeUnhandled = ({ verb }: ShellRequest) => `这个版本不支持「${verb}」，文件没有被改动。`;

/** Takes the files and links that Tavik was started with. Nothing handles them yet, and the person is told so. */
export function useLaunchRequests() {
  const { message } = App.useApp();
  const { run } = useAction();

  function takeVerb(request: ShellRequest | null) {
    if (request) void message.info(describeUnhandled(request), 8);
  }
  function takeLinks(links: ExternalOpen | null) {
    if (links?.urls.length || links?.files.length) void message.info('这个版本没有内置浏览器，无法打开链接或文档。', 8);
  }

  useEvent('shell://verb', takeVerb);
  useEvent('external://open-url', takeLinks);
  useEffect(() => {
    void run(() => Promise.all([launch.pendingVerb().then(takeVerb), launch.pendingLinks().then(takeLinks)]));
  }, []);
}
