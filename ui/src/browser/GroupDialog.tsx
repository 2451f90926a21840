import { Input, Radio } from 'antd';
import { GROUP_COLORS, tabGroups, type GroupColor, type TabGroup } from '../api';
import { FormDialog } from '../frame/FormDialog';
import { FormItem } from '../frame/FormItem';
import { Covering } from '../frame/cover';
import { GROUP_COLOR_NAMES } from './titles';

const TITLE_LIMIT = 40;

export function GroupDialog({ group, onClose }: { group: TabGroup; onClose: () => void }) {
  return (
    <Covering>
      <FormDialog<{ title: string; color: GroupColor }>
        title="标签分组"
        initial={{ title: group.title, color: group.color }}
        submit={(values) => tabGroups.update(group.id, values)}
        onClose={onClose}
      >
        <FormItem name="title" label="名称" extra="可以不填：分组就只显示颜色和标签数。">
          <Input maxLength={TITLE_LIMIT} autoFocus />
        </FormItem>
        <FormItem name="color" label="颜色">
          <Radio.Group
            options={GROUP_COLORS.map((color) => ({
              value: color,
              label: (
                <span className="group-color-choice">
                  <span className={`group-dot group-${color}`} />
                  {GROUP_COLOR_NAMES[color]}
                </span>
              ),
            }))}
          />
        </FormItem>
      </FormDialog>
    </Covering>
  );
}
