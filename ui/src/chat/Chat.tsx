import { DeleteOutlined, PlusOutlined } from '@ant-design/icons';
import { Alert, App, Button, Empty, Flex, Input, List, Select, Typography } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { errorMessage, llm, type ChatMessage, type Profile } from '../api';
import { IconButton } from '../frame/ActionButton';
import { useEvent, useQuery } from '../frame/hooks';
import { EmptyState, Loaded } from '../frame/Page';
import { navigate } from '../frame/route';
import { history, textOf, titleOf, type Session } from './history';

export function Chat() {
  const profiles = useQuery(llm.profiles);
  const sessions = useQuery(history.sessions);
  return (
    <Loaded query={profiles}>
      {(list) =>
        list.length === 0 ? (
          <EmptyState text="还没有模型服务">
            <Button type="primary" onClick={() => navigate('/chat/profiles')}>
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

  useEvent('vault://llm-stream', (event) => {
    if (event.stream_id !== streamId.current || event.kind !== 'text_delta') return;
    setWriting((before) => before && { ...before, text: before.text + event.text });
  });
  useEffect(() => bottom.current?.scrollIntoView?.({ block: 'end' }), [messages, writing?.text]);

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
    try {
      const answer = await llm.stream(asked, id, profileId);
      const said = textOf(answer.content);
      const stopped = answer.stop_reason === 'cancelled';
      const whole: ChatMessage[] = said || !stopped ? [...asked, { role: 'assistant', content: said }] : asked;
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
              <Typography.Text ellipsis>{session.title}</Typography.Text>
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
        <div className="chat-messages" aria-label="对话内容">
          {messages.length === 0 && !writing && <Empty description="问点什么吧" image={Empty.PRESENTED_IMAGE_SIMPLE} />}
          {messages.map((said, index) => (
            <div key={index} className={`chat-bubble ${said.role}`}>
              {said.content}
            </div>
          ))}
          {writing && (
            <div className="chat-bubble assistant writing" aria-live="polite">
              {writing.text || '…'}
            </div>
          )}
          <div ref={bottom} />
        </div>
        {failure && <Alert type="error" showIcon title={failure} />}
        <Flex gap={8} align="end">
          <Input.TextArea
            aria-label="你的问题"
            placeholder="输入问题，Ctrl+Enter 发送"
            autoSize={{ minRows: 2, maxRows: 8 }}
            value={question}
            onChange={(event) => setQuestion(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) void send();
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
