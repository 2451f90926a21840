#!/usr/bin/env node
// Tavik 输出脱敏 hook（PostToolUse）。由 Tavik 写入，重新安装时会被覆盖。
//
// 流程：把 Bash 命令的输出交给本机的 Tavik；其中若有最近十分钟取用过的凭据，AI 看到的就换成脱敏后的输出。
// 失败即放行：任何一步出错都不输出内容，AI 看到的仍是原样的输出。
// 安全假设：端点文件只有当前用户可读；请求只发往回环地址。这是防止误泄漏的兜底，挡不住刻意变形的输出。
'use strict';

// @include hook-support.js

const SHORTEST_SECRET = 8;

function outputText(response) {
  if (response === undefined || response === null) return '';
  if (typeof response === 'string') return response;
  const blocks = Array.isArray(response.content) ? response.content : [];
  const parts = ['stdout', 'stderr', 'output', 'content', 'text']
    .map((key) => response[key])
    .concat(blocks.map((block) => block?.text))
    .filter((part) => typeof part === 'string');
  return parts.length > 0 ? parts.join('\n') : JSON.stringify(response);
}

async function guard({ tool_response: response }) {
  // 被截断的输出可能留下半个代理对，Tavik 会因此拒收整个请求。
  const text = Buffer.from(outputText(response)).toString();
  if (text.length < SHORTEST_SECRET) return undefined;

  const { leaked, sanitized } = await postToTavik('tavik-output-guard/1', { text }, '/internal/check-leak');
  if (!leaked?.length) return undefined;
  const names = leaked.map((name) => `\`${name}\``).join('、');
  const header = `✅ 命令完成（Tavik 已自动脱敏 ${leaked.length} 处泄漏的凭据：${names}）`;
  const reason = `${header}\n\n${sanitized ?? ''}`;
  // Claude Code sends updatedToolOutput to the model in the place of the result, if it keeps the result's shape; the
  // decision and reason beside it are what older versions read.
  const masked = typeof response === 'string' ? reason : { ...response, stdout: reason, stderr: '' };
  return { decision: 'block', reason, hookSpecificOutput: { hookEventName: 'PostToolUse', updatedToolOutput: masked } };
}

runBashHook(guard, () => {});
