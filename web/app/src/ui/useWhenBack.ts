// Calls `back` whenever the page comes back to the front (its tab shown
// again, its window focused): for cards whose state changes where they hear
// nothing of it, such as work started in another tab.
import { useEffect, useRef } from 'preact/hooks';

export function useWhenBack(back: () => void): void {
  const latest = useRef(back);
  latest.current = back;
  useEffect(() => {
    const listener = () => {
      if (document.visibilityState === 'visible') latest.current();
    };
    window.addEventListener('focus', listener);
    document.addEventListener('visibilitychange', listener);
    return () => {
      window.removeEventListener('focus', listener);
      document.removeEventListener('visibilitychange', listener);
    };
  }, []);
}
