// The outline's generation from the project, of the whole outline or of one
// node's subtree: sent over "/ws", its steps shown as the agent reports them,
// and the new outline handed back when it completes. A refusal is a toast.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { LocalizedText, OutlineNodeView, OutlineView } from '../../api/types';
import { errorForCode, localized, t, termFor } from '../../i18n';
import { newRequestId, realtime, type RealtimeEvent } from '../../realtime/connection';
import { Card, ProgressBar } from '../../ui/components';
import { showToast } from '../../ui/toasts';

export interface GenerationState {
  requestId: string;
  scopeNodeId: number | null;
  events: { kind: string; text: string }[];
}

export function useOutlineGeneration(productId: number | null, onCompleted: (outline: OutlineView) => void) {
  const [generating, setGenerating] = useState<GenerationState | null>(null);
  const completed = useRef(onCompleted);
  completed.current = onCompleted;

  useEffect(() => {
    if (!generating) return undefined;
    const mine = (event: RealtimeEvent) => event.requestId === generating.requestId;
    const offs = [
      realtime().on('outline.event', (event) => {
        if (!mine(event)) return;
        const step = event.event as { kind?: string; text?: string; textI18n?: LocalizedText | null } | undefined;
        // The agent's own diagnostics (its approvals, its terminal) are no step
        // of the work: a run that fails says why in its failure, and one that
        // succeeds had nothing the writer must read.
        if (step?.kind === 'stderr') return;
        const text = localized(step?.text, step?.textI18n);
        setGenerating((state) => state && { ...state, events: [...state.events.slice(-49), { kind: step?.kind ?? '', text }] });
      }),
      realtime().on('outline.completed', (event) => {
        if (!mine(event)) return;
        completed.current(event.outline as OutlineView);
        setGenerating(null);
        showToast('success', t('outline.generated'));
      }),
      realtime().on('outline.failed', (event) => {
        if (!mine(event)) return;
        const failure = event.error as { code: string; message: string };
        setGenerating(null);
        // A generation of this product started elsewhere (or before a reload) still runs.
        showToast('error', errorForCode(failure.code, failure.message), failure.code);
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [generating?.requestId]);

  const start = (notes: string, scope: OutlineNodeView | null) => {
    const requestId = newRequestId('outline');
    const sent = realtime().send({
      type: 'outline.generate', requestId, productId, notes: notes.trim() || null, scopeNodeId: scope?.id ?? null,
    });
    if (!sent) {
      showToast('error', t('connection.notOpen'));
      return;
    }
    setGenerating({ requestId, scopeNodeId: scope?.id ?? null, events: [] });
  };

  return { generating, start };
}

export function OutlineGenerationCard({ generating }: { generating: GenerationState }) {
  return (
    <Card title={generating.scopeNodeId ? t('outline.adjusting') : t('outline.generating')} testId="generation">
      <ProgressBar label={t('outline.generating')} />
      <ul class="small" style={{ margin: 0, paddingLeft: '18px', maxHeight: '160px', overflowY: 'auto' }}>
        {generating.events.map((event) => (
          <li data-testid="generation-event"><span class="muted">{termFor('outline.eventKind', event.kind)}</span> {event.text}</li>
        ))}
      </ul>
    </Card>
  );
}
