import { Button, Flex, Modal } from 'antd';
import type { ReactNode } from 'react';

interface ViewDialogProps {
  title: string;
  width: number;
  /** Further buttons, at the left of the footer. */
  extra?: ReactNode;
  onClose: () => void;
  children: ReactNode;
}

/** Open while it is mounted. It has nothing to submit, so its last button closes it. */
export function ViewDialog({ title, width, extra, onClose, children }: ViewDialogProps) {
  return (
    <Modal
      open
      centered
      className="dialog"
      title={title}
      width={width}
      onCancel={onClose}
      footer={
        <Flex gap={8} justify="end">
          <Flex flex={1} gap={8}>
            {extra}
          </Flex>
          <Button onClick={onClose}>关闭</Button>
        </Flex>
      }
    >
      <Flex vertical gap={12}>
        {children}
      </Flex>
    </Modal>
  );
}
