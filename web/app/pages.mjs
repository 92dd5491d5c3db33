// The page folders of the interface, each with its own "index.html".
export const PAGE_FOLDERS = [
  'account',
  'admin/environment',
  'admin/publishing',
  'blog-articles',
  'document-creation',
  'document-generation',
  'document-preparation',
  'preview',
  'project-overview',
  'projects',
  'website',
];
