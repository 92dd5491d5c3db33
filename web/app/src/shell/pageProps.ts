// What the entry script hands every page module: a type of its own so that
// the pages do not import the entry script that imports them.
export interface PageProps {
  productId: number | null;
}
