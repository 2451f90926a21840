import { Alert, Button, Card, Empty, Flex, Skeleton, Tabs, Typography } from 'antd';
import type { ReactNode } from 'react';
import type { Query } from './hooks';
import { navigate, useRoute } from './route';

interface PageProps {
  title: string;
  subtitle: string;
  actions?: ReactNode;
  children: ReactNode;
}

export function Page({ title, subtitle, actions, children }: PageProps) {
  return (
    <Flex vertical gap={16} className="page">
      <Flex justify="space-between" align="center" gap={16}>
        <div>
          <h1>{title}</h1>
          <Typography.Text type="secondary">{subtitle}</Typography.Text>
        </div>
        <Flex gap={8}>{actions}</Flex>
      </Flex>
      {children}
    </Flex>
  );
}

/** A page's tabs; the open one is part of the route. */
export function PageTabs({ items }: { items: { key: string; label: string; children: ReactNode }[] }) {
  const { page, tab } = useRoute();
  return (
    <Tabs
      className="page-tabs"
      destroyOnHidden
      activeKey={(items.find((item) => item.key === tab) ?? items[0])?.key}
      onChange={(key) => navigate(`${page}/${key}`)}
      items={items.map((item) => ({
        ...item,
        children: (
          <Flex vertical gap={16}>
            {item.children}
          </Flex>
        ),
      }))}
    />
  );
}

/** Shows a query's data, its error with a way to try again, or that it is still loading. */
export function Loaded<Data>({ query, children }: { query: Query<Data>; children: (data: Data) => ReactNode }) {
  if (query.error !== undefined) {
    return (
      <Alert
        type="error"
        showIcon
        title={query.error}
        action={
          <Button size="small" onClick={query.reload}>
            重试
          </Button>
        }
      />
    );
  }
  return query.data === undefined ? <Skeleton active /> : children(query.data);
}

/** An empty list says what to do next. */
export function EmptyState({ text, children }: { text: string; children?: ReactNode }) {
  return (
    <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description={text}>
      {children}
    </Empty>
  );
}

export function Section({ title, extra, children }: { title?: ReactNode; extra?: ReactNode; children: ReactNode }) {
  return (
    <Card size="small" title={title} extra={extra} className="section">
      {children}
    </Card>
  );
}

/** One line of a section: what it is on the left, its controls on the right. */
export function Row({ title, note, children }: { title: ReactNode; note?: ReactNode; children?: ReactNode }) {
  return (
    <div className="row">
      <div className="row-text">
        <div className="row-title">{title}</div>
        {note && <div className="note">{note}</div>}
      </div>
      <div className="row-controls">{children}</div>
    </div>
  );
}
