// A column head of the product list that sorts by its column.
import type { ProductSortKey, SortDirection } from '../../api/types';

export function SortHeader(props: { label: string; sortKey: ProductSortKey; sort: [ProductSortKey, SortDirection]; onSort: (key: ProductSortKey) => void }) {
  const active = props.sort[0] === props.sortKey;
  return (
    <th aria-sort={active ? (props.sort[1] === 'asc' ? 'ascending' : 'descending') : undefined}>
      <button type="button" onClick={() => props.onSort(props.sortKey)}>
        {props.label} {active ? (props.sort[1] === 'asc' ? '▲' : '▼') : ''}
      </button>
    </th>
  );
}
