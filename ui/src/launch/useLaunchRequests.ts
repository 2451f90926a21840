import { App } from 'antd';
import { useEffect } from 'react';
import { browser, launch, type ExternalOpen, type ShellRequest } from '../api';
import { useAction, useEvent } from '../frame/hooks';
import { navigate } from '../frame/route';

export const describeUnhandled = ({ verb }: ShellRequest) => `这个版本不支持「${verb}」，文件没有被改动。`;

/** Only web addresses open as tabs: the browser's pages never load a file. */
export const webLinks = (links: ExternalOpen | null) => (links?.urls ?? []).filter((url) => /^https?:\/\//i.test(url));

/** Takes the links and files that Tavik was started with, or that a later start handed over: links open as tabs. */
export function useLaunchRequests() {
  const { message } = App.useApp();
  const { run } = useAction();

  function takeVerb(request: ShellRequest | null) {
    if (request) void message.info(describeUnhandled(request), 8);
  }
  function takeLinks(links: ExternalOpen | null) {
    const urls = webLinks(links);
    if (urls.length) {
      navigate('/browser');
      void run(async () => {
        for (const url of urls) await browser.newTab(url);
      });
    }
    if (links?.files.length || (links?.urls.length ?? 0) > urls.length)
      void message.info('内置浏览器只打开网页链接，本地文件没有打开。', 8);
  }

  useEvent('shell://verb', takeVerb);
  useEvent('external://open-url', takeLinks);
  useEffect(() => {
    void run(() => Promise.all([launch.pendingVerb().then(takeVerb), launch.pendingLinks().then(takeLinks)]));
  }, []);
}
