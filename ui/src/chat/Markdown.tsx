import { CopyOutlined } from '@ant-design/icons';
import { Button } from 'antd';
import { Fragment, type ReactNode } from 'react';

// A model's answer becomes React elements only: whatever HTML it writes stays text, so it can run nothing.

type Block =
  | { kind: 'code'; language: string; text: string }
  | { kind: 'heading'; level: number; text: string }
  | { kind: 'list'; ordered: boolean; items: string[] }
  | { kind: 'table'; head: string[]; rows: string[][] }
  | { kind: 'paragraph'; text: string };

const fence = /^\s*(```|~~~)\s*([\w+-]*)\s*$/;
const bullet = /^\s*[-*+]\s+(.*)$/;
const numbered = /^\s*\d+[.)]\s+(.*)$/;
const heading = /^(#{1,6})\s+(.*)$/;
const tableRule = /^\s*\|?\s*:?-{3,}:?\s*(\|\s*:?-{3,}:?\s*)*\|?\s*$/;

const cells = (line: string) =>
  line
    .trim()
    .replace(/^\|/, '')
    .replace(/\|$/, '')
    .split('|')
    .map((cell) => cell.trim());

/** The blocks of a text; an unclosed fence runs to the end, as it does while an answer streams in. */
export function blocksOf(text: string): Block[] {
  const lines = text.split('\n');
  const at = (index: number): string => lines[index] ?? '';
  const blocks: Block[] = [];
  let paragraph: string[] = [];
  const closeParagraph = () => {
    if (paragraph.length > 0) blocks.push({ kind: 'paragraph', text: paragraph.join('\n') });
    paragraph = [];
  };
  for (let index = 0; index < lines.length;) {
    const line = at(index);
    const opened = fence.exec(line);
    if (opened) {
      closeParagraph();
      const body: string[] = [];
      for (
        index += 1;
        index < lines.length &&
        !at(index)
          .trim()
          .startsWith(opened[1] ?? '```');
        index += 1
      ) {
        body.push(at(index));
      }
      index += 1;
      blocks.push({ kind: 'code', language: opened[2] ?? '', text: body.join('\n') });
      continue;
    }
    const title = heading.exec(line);
    if (title) {
      closeParagraph();
      blocks.push({ kind: 'heading', level: (title[1] ?? '#').length, text: title[2] ?? '' });
      index += 1;
      continue;
    }
    if (line.includes('|') && index + 1 < lines.length && tableRule.test(at(index + 1))) {
      closeParagraph();
      const head = cells(line);
      const rows: string[][] = [];
      for (index += 2; index < lines.length && at(index).includes('|'); index += 1) rows.push(cells(at(index)));
      blocks.push({ kind: 'table', head, rows });
      continue;
    }
    const item = bullet.exec(line) ?? numbered.exec(line);
    if (item) {
      closeParagraph();
      const ordered = !bullet.test(line);
      const items: string[] = [];
      for (; index < lines.length; index += 1) {
        const next = (ordered ? numbered : bullet).exec(at(index));
        if (!next) break;
        items.push(next[1] ?? '');
      }
      blocks.push({ kind: 'list', ordered, items });
      continue;
    }
    if (line.trim() === '') closeParagraph();
    else paragraph.push(line);
    index += 1;
  }
  closeParagraph();
  return blocks;
}

/** `code`, **bold** and *emphasis*; everything else as it stands. */
function Inline({ text }: { text: string }) {
  const parts: ReactNode[] = [];
  const pattern = /`([^`]+)`|\*\*([^*]+)\*\*|__([^_]+)__|\*([^*\s][^*]*)\*/g;
  let at = 0;
  for (let found = pattern.exec(text); found; found = pattern.exec(text)) {
    if (found.index > at) parts.push(text.slice(at, found.index));
    const key = parts.length;
    if (found[1] !== undefined) parts.push(<code key={key}>{found[1]}</code>);
    else if (found[2] !== undefined || found[3] !== undefined)
      parts.push(<strong key={key}>{found[2] ?? found[3]}</strong>);
    else parts.push(<em key={key}>{found[4]}</em>);
    at = found.index + found[0].length;
  }
  if (at < text.length) parts.push(text.slice(at));
  return <>{parts}</>;
}

function CodeBlock({ language, text, onCopy }: { language: string; text: string; onCopy: (text: string) => void }) {
  return (
    <div className="chat-code">
      <div className="chat-code-bar">
        <span>{language || '代码'}</span>
        <Button size="small" type="text" icon={<CopyOutlined />} aria-label="复制代码" onClick={() => onCopy(text)}>
          复制
        </Button>
      </div>
      <pre>
        <code>{text}</code>
      </pre>
    </div>
  );
}

export function Markdown({ text, onCopy }: { text: string; onCopy: (text: string) => void }) {
  return (
    <div className="chat-markdown">
      {blocksOf(text).map((block, index) => {
        switch (block.kind) {
          case 'code':
            return <CodeBlock key={index} language={block.language} text={block.text} onCopy={onCopy} />;
          case 'heading': {
            const Heading = `h${Math.min(block.level + 2, 6)}` as 'h3';
            return (
              <Heading key={index}>
                <Inline text={block.text} />
              </Heading>
            );
          }
          case 'list': {
            const List = block.ordered ? 'ol' : 'ul';
            return (
              <List key={index}>
                {block.items.map((item, at) => (
                  <li key={at}>
                    <Inline text={item} />
                  </li>
                ))}
              </List>
            );
          }
          case 'table':
            return (
              <table key={index}>
                <thead>
                  <tr>
                    {block.head.map((cell, at) => (
                      <th key={at}>
                        <Inline text={cell} />
                      </th>
                    ))}
                  </tr>
                </thead>
                <tbody>
                  {block.rows.map((row, at) => (
                    <tr key={at}>
                      {row.map((cell, column) => (
                        <td key={column}>
                          <Inline text={cell} />
                        </td>
                      ))}
                    </tr>
                  ))}
                </tbody>
              </table>
            );
          case 'paragraph':
            return (
              <p key={index}>
                {block.text.split('\n').map((line, at) => (
                  <Fragment key={at}>
                    {at > 0 && <br />}
                    <Inline text={line} />
                  </Fragment>
                ))}
              </p>
            );
        }
      })}
    </div>
  );
}
