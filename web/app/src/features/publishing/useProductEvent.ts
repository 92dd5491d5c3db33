// Keeps a record current from the realtime events of one product.
import { useEffect } from 'preact/hooks';
import { realtime } from '../../realtime/connection';

export function useProductEvent<V>(type: string, member: string, productId: number, apply: (value: V | null) => void) {
  useEffect(
    () =>
      realtime().on(type, (event) => {
        if (event.productId === productId) apply((event[member] as V | null) ?? null);
      }),
    [type, member, productId],
  );
}
