#!/usr/bin/env node
// Tavik 凭据注入 hook（PreToolUse）。由 Tavik 写入，重新安装时会被覆盖。
//
// 流程：找出 Bash 命令里的 ${VAULT:名称}，向本机的 Tavik 取值，按所在位置加好引号后替换。
//       AI 只写、只见占位符；明文只存在于执行这条命令的 shell 里。
// 失败即放行：任何一步出错都不输出内容，命令带着占位符照常执行，原因写到标准错误。
// 安全假设：端点文件只有当前用户可读；请求只发往回环地址；能以当前用户身份运行的程序是可信的。
'use strict';

// @include hook-support.js

const PLACEHOLDER = /\$\{VAULT:([a-z0-9_]+)\}/g;
const PLAIN_VALUE = /^[A-Za-z0-9_@%+=:,./-]+$/;
const HEREDOC_START = /^<<(-?)[ \t]*(?:'([^'\n]+)'|"([^"$`\\\n]+)"|\\([\w.-]+)|([\w.-]+))(?=[\s;&|<>)]|$)/;
const CLOSERS = { '(': ')', "'": "'", "$'": "'", '"': '"', '`': '`', '${': '}', '((': '))', '#': '\n' };

const singleQuoted = (value) => `'${value.replace(/'/g, "'\\''")}'`;

// 各种位置上的写法。不在表里的位置（注释、反引号、算术、参数展开）没有可靠的写法。
const QUOTERS = {
  '(': singleQuoted,
  "'": (value) => `'${singleQuoted(value)}'`,
  '"': (value) => `"${singleQuoted(value)}"`,
  "$'": (value) => value.replace(/[\\']/g, '\\$&'),
};

function heredocQuoter({ delimiter, literal, stripsTabs }) {
  return (value) => {
    // 值不能拼出结束标记，也不能被 <<- 改写。
    if (value.includes(delimiter) || delimiter.includes(value) || (stripsTabs && /[\t\n]/.test(value))) return undefined;
    return literal ? value : value.replace(/[\\$`]/g, '\\$&');
  };
}

// 跟踪 shell 的引号状态，为每个占位符的位置找出写法。遇到看不懂的语法就停下，其后的位置一律没有写法。
class QuotingScanner {
  constructor(command) {
    this.command = command;
    this.at = 0;
    this.open = ['('];
    this.heredocs = [];
    this.quoters = new Map();
  }

  scan() {
    while (this.at < this.command.length) this.step(this.command.slice(this.at), this.open[this.open.length - 1]);
    return this.quoters;
  }

  giveUp() {
    this.at = this.command.length;
  }

  step(rest, place) {
    const placeholder = /^\$\{VAULT:[a-z0-9_]+\}/.exec(rest);
    if (placeholder) {
      if (this.open.every((outer) => QUOTERS[outer])) this.quoters.set(this.at, QUOTERS[place]);
      this.at += placeholder[0].length;
    } else if (rest[0] === '\\' && place !== "'" && place !== '#') {
      this.at += 2;
    } else if (this.open.length > 1 && rest.startsWith(CLOSERS[place])) {
      this.open.pop();
      if (place !== '#') this.at += CLOSERS[place].length;
    } else if (rest.startsWith('$[') && (place === '(' || place === '"')) {
      this.giveUp();
    } else if (place === '(') {
      this.stepUnquoted(rest);
    } else if (place === '"') {
      this.enter(/^(?:\$\(\(?|\$\{|`)/.exec(rest));
    } else if ((place === '${' && /^['"`${]/.test(rest)) || (place === '((' && /^['"`(]/.test(rest))) {
      this.giveUp();
    } else {
      this.at += 1;
    }
  }

  stepUnquoted(rest) {
    const atWordStart = this.at === 0 || /[\s;&|(]/.test(this.command[this.at - 1]);
    // case 的分支以不成对的 ) 结尾，在括号里就分不清哪个 ) 才是收尾。
    if (atWordStart && this.open.length > 1 && /^case\s/.test(rest)) return this.giveUp();
    if (rest[0] === '\n' && this.heredocs.length > 0) return this.readHeredocs();
    if (rest.startsWith('<<<')) return void (this.at += 3);
    if (rest.startsWith('<<')) return this.startHeredoc(HEREDOC_START.exec(rest));
    this.enter(/^(?:\$?\(\(?|\$\{|\$'|['"`])/.exec(rest) || (atWordStart && /^#/.exec(rest)));
  }

  enter(opener) {
    if (opener) this.open.push(opener[0].replace(/^\$\(/, '('));
    // $$ 自成一个参数，它的第二个 $ 不开启任何东西。
    this.at += opener ? opener[0].length : 1 + this.command.startsWith('$$', this.at);
  }

  startHeredoc(start) {
    if (!start) return this.giveUp();
    const delimiter = start.slice(2).find(Boolean);
    this.heredocs.push({ delimiter, literal: !start[5], stripsTabs: start[1] === '-' });
    this.at += start[0].length;
  }

  readHeredocs() {
    this.at += 1;
    for (const heredoc of this.heredocs.splice(0)) {
      const begin = this.at;
      let body = '';
      for (const line of this.command.slice(begin).split('\n')) {
        this.at += line.length + 1;
        if ((heredoc.stripsTabs ? line.replace(/^\t+/, '') : line) === heredoc.delimiter) break;
        body += `${line}\n`;
      }
      if (!heredoc.literal && /\$[({[]|`|[\\$]@/.test(body.replace(PLACEHOLDER, '@'))) continue;
      if (!this.open.every((outer) => QUOTERS[outer])) continue;
      for (const match of body.matchAll(PLACEHOLDER)) this.quoters.set(begin + match.index, heredocQuoter(heredoc));
    }
  }
}

// 只扫一遍，所以值里恰好出现的占位符不会再被展开。
function expand(command, values) {
  const quoters = new QuotingScanner(command).scan();
  return command.replace(PLACEHOLDER, (placeholder, name, offset) => {
    const value = values?.[name];
    if (typeof value !== 'string') return placeholder;
    if (PLAIN_VALUE.test(value)) return value;
    const quoted = quoters.get(offset)?.(value);
    if (quoted === undefined) report(`跳过：${name} 的值含特殊字符，在这个位置无法安全展开`);
    return quoted ?? placeholder;
  });
}

function report(text) {
  process.stderr.write(`[tavik-hook] ${text}\n`);
}

async function inject({ tool_input: input }) {
  if (typeof input?.command !== 'string') return undefined;
  const names = [...new Set(Array.from(input.command.matchAll(PLACEHOLDER), (match) => match[1]))];
  if (names.length === 0) return undefined;

  const answer = await postToTavik('tavik-secrets-hook/1', { names }).catch((error) => report(`跳过：${error.message}`));
  const command = expand(input.command, answer?.values);
  if (command === input.command) return undefined;
  // Claude Code reads a changed command from hookSpecificOutput. No permission decision goes with it: the client's own
  // rules still decide whether the command may run.
  return { hookSpecificOutput: { hookEventName: 'PreToolUse', updatedInput: { ...input, command } } };
}

runBashHook(inject, (error) => report(`异常: ${error.message}`));
