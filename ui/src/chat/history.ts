import { llm, type ChatMessage } from '../api';

/** One conversation of the list; its messages are stored under their own key. */
export interface Session {
  id: string;
  title: string;
  updated_at: number;
}

const SESSIONS = 'chat.sessions';
const messagesKey = (id: string) => `chat.msgs.${id}`;

export const history = {
  sessions: () => llm.historyGet<Session[]>(SESSIONS).then((sessions) => sessions ?? []),
  messages: (id: string) => llm.historyGet<ChatMessage[]>(messagesKey(id)).then((messages) => messages ?? []),
  /** Puts the session first and keeps its messages. */
  async save(session: Session, messages: ChatMessage[], sessions: Session[]) {
    await llm.historySet(messagesKey(session.id), messages);
    const list = [session, ...sessions.filter((it) => it.id !== session.id)];
    await llm.historySet(SESSIONS, list);
    return list;
  },
  async rename(id: string, title: string, sessions: Session[]) {
    const list = sessions.map((it) => (it.id === id ? { ...it, title } : it));
    await llm.historySet(SESSIONS, list);
    return list;
  },
  async remove(id: string, sessions: Session[]) {
    const list = sessions.filter((it) => it.id !== id);
    await llm.historySet(SESSIONS, list);
    await llm.historyDelete(messagesKey(id));
    return list;
  },
};

/** The first line of the first question; the list cuts it to its width. */
export const titleOf = (text: string) => {
  const line = text.trim().split('\n')[0] ?? '';
  return line.length > 200 ? `${line.slice(0, 200)}…` : line || '新对话';
};

export const textOf = (content: { type: string; text?: string }[]) =>
  content
    .filter((block) => block.type === 'text')
    .map((block) => block.text ?? '')
    .join('');
