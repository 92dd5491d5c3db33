// The outline page's opener of the document chat: the chat panel's module is
// loaded only when the user opens it, so the page itself fetches nothing for it.
import { useState } from 'preact/hooks';
import { t } from '../../i18n';
import { Button, Card, focusSoon } from '../../ui/components';
import { showError } from '../../ui/toasts';

type ChatPanelModule = typeof import('./ChapterChatPanel');

export function DocumentChatOpener(props: Parameters<ChatPanelModule['DocumentChatPanel']>[0]) {
  const [module, setModule] = useState<ChatPanelModule | null>(null);
  if (module) return <module.DocumentChatPanel {...props} />;
  return (
    <Card title={t('chat.documentTitle')} testId="document-chat">
      <Button onClick={() => import('./ChapterChatPanel').then((loaded) => {
        setModule(loaded);
        // The opener gives way to the chat: the keyboard goes on in its instruction.
        focusSoon('#document-chat-instruction');
      }, showError)}>{t('chat.open')}</Button>
    </Card>
  );
}
