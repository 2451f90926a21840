import { DeleteOutlined, EditOutlined, PlusOutlined } from '@ant-design/icons';
import { Alert, App, Button, Empty, Flex, Input, List, Select, Typography } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { errorMessage, llm, type ChatMessage, type Profile } from '../api';
import { IconButton } from '../frame/ActionButton';
import { useEvent, useQuery } from '../frame/hooks';
import { EmptyState, Loaded } from '../frame/Page';
import { navigate } from '../frame/route';
import { history, textOf, titleOf, type Session } from './history';
import { Markdown } from './Markdown';

export function Chat() {
  const profiles = useQuery(llm.profiles);
  const sessions = useQuery(history.sessions);
  return (
    <Loaded query={profiles}>
      {(list) =>
        list.length === 0 ? (
          <EmptyState text="还没有模型服务">
            <Button type="primary" onClick={() => navigate('/chat/profiles/new')}>
              添加模型服务
            </Button>
          </EmptyState>
        ) : (
          <Loaded query={sessions}>{(stored) => <Conversation profiles={list} stored={stored} />}</Loaded>
        )
      }
    </Loaded>
  );
}

/** The answer being written: its stream id, and the text that has come so far. */
interface Writing {
  streamId: string;
  text: string;
}

function Conversation({ profiles, stored }: { profiles: Profile[]; stored: Session[] }) {
  const { message } = App.useApp();
  const [sessions, setSessions] = useState(stored);
  const [current, setCurrent] = useState<Session>();
  const [messages, setMessages] = useState<ChatMessage[]>([]);
  const [question, setQuestion] = useState('');
  const [profileId, setProfileId] = useState(() => (profiles.find((it) => it.is_active) ?? profiles[0])?.id ?? null);
  const [writing, setWriting] = useState<Writing>();
  const [failure, setFailure] = useState<string>();
  const streamId = useRef<string | undefined>(undefined);
  const bottom = useRef<HTMLDivElement>(null);
  // Follows the answer down only while the reader is at the bottom: one who scrolled up is reading.
  const following = useRef(true);
  const [renaming, setRenaming] = useState<{ id: string; title: string }>();

  useEvent('vault://llm-stream', (event) => {
    if (event.stream_id !== streamId.current || event.kind !== 'text_delta') return;
    setWriting((before) => before && { ...before, text: before.text + event.text });
  });
  useEffect(() => {
    if (following.current) bottom.current?.scrollIntoView?.({ block: 'end' });
  }, [messages, writing?.text]);

  const copy = (text: string) =>
    void navigator.clipboard?.writeText(text).then(
      () => message.success('已复制'),
      () => message.error('复制失败'),
    );

  async function rename() {
    if (!renaming) return;
    const title = renaming.title.trim();
    setRenaming(undefined);
    if (!title) return;
    setSessions(await history.rename(renaming.id, title, sessions));
    if (current?.id === renaming.id) setCurrent({ ...current, title });
  }

  async function open(session: Session) {
    if (writing) return;
    setFailure(undefined);
    setCurrent(session);
    setMessages(await history.messages(session.id));
  }

  function start() {
    if (writing) return;
    setCurrent(undefined);
    setMessages([]);
    setFailure(undefined);
  }

  async function remove(session: Session) {
    setSessions(await history.remove(session.id, sessions));
    if (current?.id === session.id) start();
  }

  async function send() {
    const text = question.trim();
    if (!text || writing) return;
    const session = current ?? { id: crypto.randomUUID(), title: titleOf(text), updated_at: 0 };
    const asked: ChatMessage[] = [...messages, { role: 'user', content: text }];
    const id = `chat-${crypto.randomUUID()}`;
    streamId.current = id;
    setCurrent(session);
    setMessages(asked);
    setQuestion('');
    setFailure(undefined);
    setWriting({ streamId: id, text: '' });
    following.current = true;
    try {
      const answer = await llm.stream(asked, id, profileId);
      const said = textOf(answer.content);
      const stopped = answer.stop_reason === 'cancelled';
      const whole: ChatMessage[] = said || !stopped ? [...asked, { role: 'assistant', content: said }] : asked;
      // The answer takes the writing bubble's place at once, not after it is saved.
      setWriting(undefined);
      setMessages(whole);
      if (stopped) void message.info('已停止生成');
      if (answer.trimmed_messages > 0) void message.info(`历史太长，最早的 ${answer.trimmed_messages} 条没有发给模型`);
      setSessions(await history.save({ ...session, updated_at: Date.now() }, whole, sessions));
    } catch (error) {
      setFailure(errorMessage(error));
      setSessions(await history.save({ ...session, updated_at: Date.now() }, asked, sessions));
    } finally {
      streamId.current = undefined;
      setWriting(undefined);
    }
  }

  return (
    <Flex gap={16} className="chat">
      <Flex vertical gap={8} className="chat-sessions">
        <Button icon={<PlusOutlined />} onClick={start} disabled={!!writing}>
          新对话
        </Button>
        <List
          size="small"
          dataSource={sessions}
          locale={{ emptyText: '还没有对话' }}
          renderItem={(session) => (
            <List.Item
              className={session.id === current?.id ? 'chat-session current' : 'chat-session'}
              onClick={() => void open(session)}
              actions={[
                <IconButton
                  key="rename"
                  label={`重命名对话 ${session.title}`}
                  size="small"
                  icon={<EditOutlined />}
                  onClick={(event) => {
                    event.stopPropagation();
                    setRenaming({ id: session.id, title: session.title });
                  }}
                />,
                <IconButton
                  key="delete"
                  label={`删除对话 ${session.title}`}
                  size="small"
                  icon={<DeleteOutlined />}
                  onClick={(event) => {
                    event.stopPropagation();
                    void remove(session);
                  }}
                />,
              ]}
            >
              {renaming?.id === session.id ? (
                <Input
                  size="small"
                  autoFocus
                  aria-label="对话标题"
                  value={renaming.title}
                  onClick={(event) => event.stopPropagation()}
                  onChange={(event) => setRenaming({ id: session.id, title: event.target.value })}
                  onPressEnter={() => void rename()}
                  onBlur={() => void rename()}
                />
              ) : (
                <Typography.Text ellipsis={{ tooltip: session.title }} className="chat-session-title">
                  {session.title}
                </Typography.Text>
              )}
            </List.Item>
          )}
        />
      </Flex>
      <Flex vertical gap={12} flex={1} className="chat-main">
        <Flex gap={8} align="center">
          <span className="note">模型服务</span>
          <Select
            aria-label="模型服务"
            style={{ minWidth: 260 }}
            value={profileId}
            onChange={setProfileId}
            options={profiles.map((it) => ({ value: it.id, label: `${it.name} · ${it.model}` }))}
          />
        </Flex>
        <div
          className="chat-messages"
          aria-label="对话内容"
          onScroll={(event) => {
            const box = event.currentTarget;
            following.current = box.scrollHeight - box.scrollTop - box.clientHeight < 24;
          }}
        >
          {messages.length === 0 && !writing && <Empty description="问点什么吧" image={Empty.PRESENTED_IMAGE_SIMPLE} />}
          {messages.map((said, index) => (
            <div key={index} className={`chat-bubble ${said.role}`}>
              {said.role === 'assistant' ? <Markdown text={said.content} onCopy={copy} /> : said.content}
            </div>
          ))}
          {writing && (
            <div className="chat-bubble assistant writing" aria-live="polite">
              {writing.text ? <Markdown text={writing.text} onCopy={copy} /> : '…'}
            </div>
          )}
          <div ref={bottom} />
        </div>
        {failure && <Alert type="error" showIcon title={failure} />}
        <Flex gap={8} align="end">
          <Input.TextArea
            aria-label="你的问题"
            placeholder="输入问题，Enter 发送，Shift+Enter 换行"
            autoSize={{ minRows: 2, maxRows: 8 }}
            value={question}
            onChange={(event) => setQuestion(event.target.value)}
            onKeyDown={(event) => {
              // Enter while an input method composes a word picks the word; it sends nothing.
              if (event.key !== 'Enter' || event.shiftKey || event.nativeEvent.isComposing) return;
              event.preventDefault();
              void send();
            }}
          />
          {writing ? (
            <Button danger onClick={() => void llm.cancel(writing.streamId)}>
              停止
            </Button>
          ) : (
            <Button type="primary" disabled={!question.trim()} onClick={() => void send()}>
              发送
            </Button>
          )}
        </Flex>
      </Flex>
    </Flex>
  );
}
