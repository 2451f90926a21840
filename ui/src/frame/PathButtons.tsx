import { FileAddOutlined, FolderAddOutlined } from '@ant-design/icons';
import { Button, Flex } from 'antd';
import { dialog } from '../api';

interface PathButtonsProps {
  /** What each button says, and the title of the chooser that it opens. */
  files: { label: string; title: string };
  folder: { label: string; title: string };
  disabled?: boolean;
  onPick: (paths: string[]) => void;
}

/** Two buttons that choose files, or one folder; a cancelled chooser picks nothing. */
export function PathButtons({ files, folder, disabled, onPick }: PathButtonsProps) {
  const pickFolder = async () => {
    const chosen = await dialog.openFolder({ title: folder.title });
    if (chosen) onPick([chosen]);
  };
  const pickFiles = async () => {
    const chosen = await dialog.openFiles({ title: files.title });
    if (chosen.length) onPick(chosen);
  };
  return (
    <Flex gap={8}>
      <Button size="small" icon={<FileAddOutlined />} disabled={disabled} onClick={pickFiles}>
        {files.label}
      </Button>
      <Button size="small" icon={<FolderAddOutlined />} disabled={disabled} onClick={pickFolder}>
        {folder.label}
      </Button>
    </Flex>
  );
}
