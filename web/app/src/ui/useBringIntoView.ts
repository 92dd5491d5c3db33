// On a narrow screen the panel of what was just chosen sits far below the
// list it was chosen in: `reveal()` moves the page to the panel's top once
// it is drawn, unless it is in view already. `ref` goes on the panel.
import { useEffect, useRef, useState } from 'preact/hooks';

export function useBringIntoView<E extends HTMLElement>() {
  const ref = useRef<E>(null);
  const [asked, setAsked] = useState(0);
  useEffect(() => {
    const box = ref.current?.getBoundingClientRect();
    if (!asked || !box) return;
    if (box.top < 0 || box.top > window.innerHeight - 48) ref.current?.scrollIntoView({ block: 'start' });
  }, [asked]);
  return { ref, reveal: () => setAsked((count) => count + 1) };
}
