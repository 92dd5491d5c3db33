// Records of the server's JSON API, as the interface reads and sends them.

export type ProjectType = 'web' | 'android' | 'ios' | 'harmony';
export type Environment = 'local' | 'staging' | 'production';

export interface ProductView {
  id: number;
  publicId: string | null;
  name: string;
  title: string;
  accessUrl: string;
  environment: string;
  documentLanguage: string;
  rootPath: string | null;
  projectType: ProjectType;
  documentTemplate: string;
  documentTheme: string;
  lastPackageId: number | null;
  iconDataUrl: string | null;
  homepageUrl: string | null;
  publishingSiteId: string | null;
  publishedSiteId: string | null;
  languageAlternateUrl: string | null;
  hasWebsite: boolean;
  createdAt: string;
  isDefault: boolean;
  // The version a save of its settings, profile or related information is checked against.
  updatedAt: string;
}

export interface ProductInput {
  name: string;
  title?: string | null;
  accessUrl?: string;
  environment: string;
  documentLanguage: string;
  projectType?: ProjectType;
  rootPath?: string | null;
  documentTemplate?: string | null;
  languageAlternateUrl?: string | null;
  hasWebsite?: boolean;
  // An update's: the product's view the settings were loaded from.
  baseUpdatedAt?: string | null;
  baseFields?: Record<string, unknown>;
}

export interface PagedList<T> {
  items: T[];
  total: number;
  page: number;
  pageSize: number;
}

export type ProductSortKey =
  | 'name' | 'title' | 'accessUrl' | 'rootPath' | 'projectType' | 'environment' | 'documentLanguage';
export type SortDirection = 'asc' | 'desc';

export interface ProductListQuery {
  page?: number;
  pageSize?: number;
  keyword?: string;
  projectType?: string;
  sortKey?: ProductSortKey;
  sortDirection?: SortDirection;
}

export interface ProductProfileInput {
  name: string;
  iconDataUrl?: string | null;
  homepageUrl?: string | null;
  baseUpdatedAt?: string | null;
  baseFields?: Record<string, unknown>;
}

export interface CredentialView {
  usernameMask: string;
  secretMask: string;
  updatedAt: string;
}

export interface RelatedInfoView {
  info: string;
  updatedAt: string;
}

export interface ProjectInspection {
  root: string;
  name: string;
  kind: string;
  documents: { path: string; extension: string; bytes: number; requirementCount: number; preview: string }[];
  requirements: { sourcePath: string; title: string; sectionIndex: number; preview: string }[];
  codeLanguages: { language: string; files: number }[];
  keyFiles: string[];
  topLevel: string[];
  skipped: { path: string; reason: string }[];
  codeFileCount: number;
  directoryCount: number;
  totalBytes: number;
}

export interface ProjectOpenAnswer {
  project: ProductView;
  inspection: ProjectInspection;
}

export type ProjectSelectionAnswer =
  | { status: 'ok'; path: string }
  | { status: 'cancelled' }
  | { status: 'error'; code: string; message: string };

export interface RequirementItem {
  id: number;
  title: string;
  body: string;
  sourcePath: string;
  sectionIndex: number;
  lineStart: number;
  lineEnd: number;
  sourceUrl: string | null;
  // Runs of the file's bytes that were not of its encoding, shown as U+FFFD.
  replacedSequences: number;
  updatedAt: string;
}

// The documents of a product's material that were not read: over the size
// limit, unreadable or without text (paths), in folders beyond the depth
// limit, or after the folder walk's entry limit. An extraction run's
// `chunkLimitDocuments` is the same record for the documents the model did
// not read to the end (reason "chunk limit").
export type OmittedReason =
  'size limit' | 'unreadable' | 'no text' | 'unknown encoding' | 'locked' | 'no text layer' | 'damaged' | 'format not read'
  | 'empty' | 'not a kind that is read' | 'unknown encoding in part'
  | 'link' | 'chunk limit';

export interface OmittedDocuments {
  // Every document known to be left out; `paths` lists every one, sorted.
  count: number;
  // False when folders were never listed (depth limit) or the walk stopped
  // at its entry limit: `count` is then a lower bound.
  countKnown: boolean;
  paths: string[];
  // The reason of each path of `paths`, and how many of `count` each reason
  // left out (both absent from runs stored before they were written).
  reasons?: Record<string, OmittedReason>;
  reasonCounts?: Partial<Record<OmittedReason, number>>;
  unreadFolders: string[];
  entryLimitReached: boolean;
  // Where the walk stopped at its entry limit: the first entry it did not
  // meet (null when it did not stop; absent from runs stored before).
  entryLimitPath?: string | null;
}

// How far a reading of the material is, while it goes on (the page is empty then).
export interface MaterialReading {
  listed: boolean;  // the folder is walked: `documents` is known
  documents: number;
  documentsRead: number;
  documentsParsed: number;
}

export type RequirementList = PagedList<RequirementItem> & { omittedDocuments: OmittedDocuments; reading?: MaterialReading };

export interface PackageView {
  id: number;
  projectId: number;
  platform: string;
  appId: string | null;
  fileName: string;
  originalFileName: string;
  installPath: string;
  sizeBytes: number;
  sha256: string;
  createdAt: string;
  lastSelected: boolean;
}

export interface PackageListView {
  items: PackageView[];
  lastPackageId: number | null;
}

// A device the runner sees for a mobile product's platform.
export interface MobileDevice {
  id: string;
  name: string;
  platform: string;
  kind: string;
  booted: boolean | null;
  // adb's word for it: "device" when ready, else "offline", "unauthorized", "no permissions"…
  state?: string | null;
}

export interface MobileDeviceList {
  items: MobileDevice[];
}

// The device, app and package of a mobile exploration's start.
export interface MobileDeviceInput {
  platform: string;
  deviceId: string;
  appId: string;
  appPath?: string;
}

export type BlogArticleStatus = 'draft' | 'published';

export interface BlogArticleView {
  id: number;
  productId: number;
  productName: string;
  title: string;
  summary: string;
  contentMarkdown: string;
  status: BlogArticleStatus;
  publishedAt: string | null;
  createdAt: string;
  updatedAt: string;
}

export interface BlogArticleQuery {
  page?: number;
  pageSize?: number;
  keyword?: string;
  productId?: number;
  status?: string;
  sortKey?: 'title' | 'status' | 'product' | 'updatedAt' | 'createdAt' | 'publishedAt';
  sortDirection?: SortDirection;
}

export interface BlogArticleUpdate {
  title: string;
  summary: string;
  contentMarkdown: string;
  status: BlogArticleStatus;
}

export interface BlogArticleInput extends BlogArticleUpdate {
  productId: number;
}

export interface OutlineDocumentView {
  id: number;
  status: 'draft' | 'confirmed' | string;
  version: number;
  revision: number;
  generatedFromRunId: number | null;
  generatedFromRunVersion: number | null;
  baseDocumentId: number | null;
  origin: string;
  originSequence: number | null;
  confirmedAt: string | null;
  confirmedByAccountId: null;
  createdAt: string;
  updatedAt: string;
}

export type ChangeKind = 'added' | 'modified' | 'removed' | 'unchanged';

export interface OutlineNodeView {
  id: number;
  parentId: number | null;
  depth: number;
  sortOrder: number;
  title: string;
  summary: string | null;
  kind: 'home' | 'module' | 'feature' | 'scenario' | string;
  documentKind: string;
  manual: boolean;
  explorationGoal: string | null;
  changeKind: ChangeKind | string;
  removalReason: string | null;
  excluded: boolean;
  sourceRefs: number[];
  // The version a node edit is checked against.
  updatedAt: string;
  children: OutlineNodeView[];
}

// What a save was based on: the version of the view its editor loaded and
// the loaded values of the fields it changed (api/saveBase.ts).
export interface SaveBase {
  baseUpdatedAt: string | null;
  baseFields: Record<string, unknown>;
}

export interface OutlineVersionView {
  id: number;
  version: number;
  generatedFromRunId: number | null;
  generatedFromRunVersion: number | null;
  baseDocumentId: number | null;
  origin: string;
  originSequence: number | null;
  createdAt: string;
  updatedAt: string;
}

export interface OutlineView {
  document: OutlineDocumentView | null;
  nodes: OutlineNodeView[];
  versions: OutlineVersionView[];
}

// What making the outline draft from a run would change in the current
// outline; `status` is null when there is no outline yet.
export interface OutlineMergePreviewNode {
  id: number | null;
  title: string;
  kind: string;
  hasChapter: boolean;
}

export interface OutlineMergePreview {
  status: string | null;
  added: OutlineMergePreviewNode[];
  removed: OutlineMergePreviewNode[];
  deleted: OutlineMergePreviewNode[];
}

export interface CreateNodeInput {
  documentId?: number | null;
  parentId?: number | null;
  title: string;
  summary?: string | null;
  explorationGoal?: string | null;
  kind?: string | null;
  afterId?: number | null;
}

export interface UpdateNodeInput {
  documentId?: number | null;
  title?: string | null;
  summary?: string | null;
  explorationGoal?: string | null;
  // The node the editor loaded (see saveBase.ts).
  baseUpdatedAt?: string | null;
  baseFields?: Record<string, unknown>;
}

export interface ReorderInput {
  documentId?: number | null;
  nodeIds: number[];
  parentId?: number | null;
  beforeId?: number | null;
}

export interface ModelView {
  id: number;
  name: string;
  provider: string;
  model: string;
  baseUrl: string | null;
  apiKeyEnv: string | null;
  requestOptions: unknown;
  modelType: 'multimodal' | 'embedding' | string;
  useMultimodal: boolean;
  queryInstruction: string | null;
  disabled: boolean;
  isDefault: boolean;
  apiKeyConfigured: boolean;
  apiKeyMasked: string | null;
  createdAt: string;
  updatedAt: string;
}

export interface ModelInput {
  name: string;
  provider: string;
  model: string;
  baseUrl?: string | null;
  apiKey?: string | null;
  apiKeyEnv?: string | null;
  requestOptions?: unknown;
  modelType: string;
  useMultimodal: boolean;
  queryInstruction?: string | null;
  disabled: boolean;
  isDefault: boolean;
  baseUpdatedAt?: string | null;
  baseFields?: Record<string, unknown>;
}

export interface ModelTestInput {
  provider: string;
  baseUrl: string;
  model: string;
  requestOptions?: unknown;
  apiKey?: string | null;
  apiKeyEnv?: string | null;
}

export interface ModelTestResult {
  ok: boolean;
  model: string;
  latencyMs: number;
  detail: string;
}

export interface AppSettingsView {
  allowUiIdentifierEdits: boolean;
}

export interface EnvironmentView {
  appVersion: string;
  dataRoot: string;
  databasePath: string;
  platform: string;
  chrome: { available: boolean; path: string | null };
}

export interface DependencyStatus {
  key: string;
  name: string;
  required: boolean;
  available: boolean;
  outdated: boolean;
  installRecommended: boolean;
  unsupported: boolean;
  detail: string;
  version: string | null;
  path: string | null;
  remediation: string;
  detailI18n?: LocalizedText;
  remediationI18n?: LocalizedText;
}

export interface ReadinessReport {
  ready: boolean;
  modelConfigured: boolean;
  dependencies: DependencyStatus[];
}

export interface InstallProgress {
  key: string;
  phase: 'downloading' | 'extracting' | 'installing' | 'done' | 'failed';
  downloaded: number;
  total: number;
  percent: number;
}

export interface DeviceIdentityView {
  deviceId: string;
  publicKeyFingerprint: string;
  platformUrl: string | null;
  configured: boolean;
  registered: boolean;
  boundEmail: string | null;
}

export interface AccountUserView {
  id: string;
  email: string;
  status: string;
  createdAt: string;
  updatedAt: string;
  lastLoginAt: string | null;
}

export interface AccountStatusView {
  signedIn: boolean;
  user: AccountUserView | null;
}

export interface EmailCodeView {
  sent: boolean;
  expiresIn: number;
  devCode?: string;
}

export interface LoginView {
  token: string;
  expiresAt: string;
  user: AccountUserView;
}

// The live exploration (the members the interface reads).
export interface ExplorationStateView {
  status: string;
  deviceKind: string;
  sessionId: number | null;
  productId: number | null;
  nodeId: number | null;
  mode: string | null;
  stepCount: number;
  lastStep: string | null;
  lastStepI18n?: LocalizedText;
  lastError: string | null;
  lastErrorI18n?: LocalizedText;
  lastErrorCode?: string;
  // What the code alone does not say and the user can act on (the device went offline).
  lastErrorDetailI18n?: LocalizedText;
  startedAt: string | null;
  finishedAt: string | null;
  updatedAt: string | null;
  canFinish: boolean;
  workflow?: string;
  stage?: string;
  stageStatus?: string;
  stageMessage?: string;
  stageMessageI18n?: LocalizedText;
  contextNotes: string[];
  remainingGaps: string[];
  waitingUser: boolean;
  waitingReason?: string;
  waitingReasonI18n?: LocalizedText;
}

export interface LocalizedText {
  code: string;
  params?: Record<string, string | number>;
  fallback?: string;
}

// One feature of a batch exploration, as "exploration.batch.updated" carries it.
export interface ExplorationBatchItem {
  id: string;
  position: number;
  nodeId: number;
  nodeKind: string;
  title: string;
  status: 'pending' | 'running' | 'blocked' | 'succeeded' | 'failed' | 'skipped' | 'cancelled' | 'interrupted' | string;
  sessionId: number | null;
  failureType: string | null;
  message: string | null;
  messageI18n?: LocalizedText;
  // What the failure's code alone does not say (the device went offline).
  detailI18n?: LocalizedText;
  startedAt: string | null;
  finishedAt: string | null;
}

export interface ExplorationBatchView {
  id: string;
  planId: string;
  productId: number;
  documentId: number;
  rootNodeId: number | null;
  rootKind: string;
  status: 'queued' | 'running' | 'paused' | 'succeeded' | 'failed' | 'cancelled' | string;
  pauseReason: string | null;
  pauseReasonI18n?: LocalizedText;
  total: number;
  completed: number;
  succeeded: number;
  failed: number;
  skipped: number;
  currentItemId: string | null;
  items: ExplorationBatchItem[];
  error: string | null;
  errorI18n?: LocalizedText;
  createdAt: string;
  updatedAt: string;
}

export interface ChapterView {
  id: number;
  productId: number;
  nodeId: number;
  mode: string;
  instruction: string | null;
  explorationGoal: string | null;
  status: 'queued' | 'running' | 'extracting' | 'succeeded' | 'failed' | 'cancelled' | string;
  taskActive: boolean;
  contextSummary: string | null;
  markdown: string | null;
  draftId?: string;
  sessionId: number | null;
  degraded: boolean;
  stepCount: number;
  lastStep: string | null;
  lastStepI18n?: LocalizedText;
  failureReason: string | null;
  failureReasonI18n?: LocalizedText;
  generatedAt: string | null;
  directWritten: boolean;
  manualEdited: boolean;
  updatedAt: string;
}

export interface ChapterBatchView {
  id: string;
  productId: number;
  documentId: number;
  rootNodeId: number;
  replaceExisting: boolean;
  includeDescendants: boolean;
  instruction: string | null;
  status: 'queued' | 'running' | 'succeeded' | 'cancelled' | 'failed' | string;
  targets: number[];
  currentIndex: number;
  currentNodeId: number | null;
  succeeded: number;
  failed: number;
  skipped: number;
  cancelRequested: boolean;
  error: string | null;
  createdAt: string;
  updatedAt: string;
}

export type AuthoringOperation =
  | { type: 'chapter.replace'; nodeId: number; markdown: string }
  | { type: 'outline.updateTitle'; nodeId: number; title: string }
  | { type: 'outline.updateSummary'; nodeId: number; summary: string };

export interface AuthoringProposal {
  id: string;
  scope: 'node' | 'document';
  productId: number;
  documentId: number;
  nodeId: number | null;
  instruction: string;
  summary: string;
  baseRevisions: Record<string, string>;
  operations: AuthoringOperation[];
  createdAt: string;
  expiresAt: string;
}

export interface ChatMessage {
  role: 'user' | 'assistant' | string;
  text: string;
  createdAt: string;
  images?: { src: string; label: string }[];
}

export interface ChapterChatResult {
  proposal?: AuthoringProposal;
  chatHistory: ChatMessage[];
  chapter?: ChapterView;
}

export interface ChapterChatInput {
  instruction: string;
  mode: 'quick' | 'deep';
  mocks?: boolean;
  baseUpdatedAt?: string;
  images?: { src: string }[];
}

export interface ApplyProposalResult {
  proposalId: string;
  applied: number;
  chapterUpdates: number[];
  outlineUpdates: number[];
  draftsCreated: number;
}

export interface ChapterDraft {
  id: string;
  productId: number;
  documentId: number;
  nodeId: number;
  source: string;
  markdown: string;
  summary: string;
  evidenceIds: number[];
  baseUpdatedAt: string;
  explorationSessionId: number | null;
  createdAt: string;
}

export interface DocumentChatInput {
  instruction: string;
  scope?: 'document' | 'home' | 'module' | 'feature' | 'scenario';
  scopeNodeId?: number;
  mode?: 'quick' | 'deep';
  images?: { src: string }[];
}

export type DocsExportStatus = 'queued' | 'running' | 'succeeded' | 'failed';
export type DocsExportStage = 'preparing' | 'rendering' | 'packaging' | 'completed' | 'failed';

export interface DocsExportJobView {
  id: string;
  productId: number;
  language: string;
  defaultTheme: string;
  basePath: string;
  includeWebsite: boolean;
  status: DocsExportStatus;
  stage: DocsExportStage;
  progress: number;
  fileName: string | null;
  errorCode: string | null;
  errorMessage: string | null;
}

export interface DocsExportStartInput {
  language?: string;
  basePath?: string;
  defaultTheme?: string;
  includeWebsite?: boolean;
}

// The product website: the page editor's document and the assistant.
export interface WebsiteBlock {
  type: string;
  props: Record<string, unknown>;
}
export interface WebsitePageData {
  root: { props?: Record<string, unknown> };
  content: WebsiteBlock[];
  zones?: Record<string, unknown>;
}
export interface WebsitePageEntry {
  title: string;
  path: string;
  data: WebsitePageData;
}
export interface WebsiteData extends WebsitePageData {
  pages?: WebsitePageEntry[];
}
export interface WebsiteView {
  data: WebsiteData;
  updatedAt: string | null;
  isDefault: boolean;
}
export interface WebsiteAssistantInput {
  message: string;
  data: WebsitePageData;
  pageTitle: string;
  pagePath: string;
  history: { role: string; content: string }[];
  mode: 'quick' | 'deep';
  images: string[];
}
export interface WebsiteAssistantOutput {
  reply: string;
  data: WebsitePageData;
  mode: string;
}

// A project clone job (the copy of a product in the other document language).
export interface CloneStepView {
  id: string;
  status: 'pending' | 'running' | 'succeeded' | 'skipped' | 'failed';
  detail?: string;
  detailI18n?: LocalizedText;
}

export interface ProjectCloneJobView {
  id: string;
  sourceProductId: number;
  targetProductId: number | null;
  targetLanguage: string;
  // "ending": it cannot go on, and its end is not written yet.
  status: 'queued' | 'running' | 'ending' | 'succeeded' | 'failed' | 'cancelled';
  stage: string;
  progress: number;
  steps: CloneStepView[];
  errorCode: string | null;
  resumable: boolean;
  createdAt: string;
  updatedAt: string;
}

export interface CloneStartInput {
  targetLanguage?: string | null;
  resume?: boolean;
}

// A requirement extraction run ("/generation/products/{id}/extractions").
export interface ExtractionChunkFailure {
  index: number;
  sourceLabel: string;
  reason: string;
  reasonI18n?: LocalizedText;
}

export interface ExtractionRunView {
  id: number;
  version: number;
  status: 'queued' | 'running' | 'ending' | 'succeeded' | 'partial' | 'failed' | 'cancelled' | string;
  stage: string;
  mode: 'model' | 'rule' | string | null;
  totalChunks: number;
  processedChunks: number;
  failedChunks: number;
  createdAt: string;
  startedAt: string | null;
  finishedAt: string | null;
  failureReason: string | null;
  // The reason's parts by code, when every part is one the run writes.
  failureReasonI18n?: LocalizedText[];
  chunkFailures: ExtractionChunkFailure[];
  nodeCounts: { modules: number; features: number; scenarios: number } | null;
  omittedDocuments: OmittedDocuments | null;
  chunkLimitDocuments: OmittedDocuments | null;
  // The documents read with passages whose encoding could not be told
  // (reason "unknown encoding in part"); null when there are none.
  untoldDocuments?: OmittedDocuments | null;
}

// The screenshot refresh of a product's documentation, and its report per image.
export type RefreshLanguage = 'en' | 'zh-CN';

export interface RefreshItem {
  image: string;
  chapter: string;
  status: string;
  method: string;
  reason: string;
  // The code of one of the server's own reasons; the agent's have none.
  reasonI18n?: LocalizedText;
  backup: string;
}

export interface RefreshReport {
  items: RefreshItem[];
  summary: { total: number; replaced: number; deleted: number; skipped: number; failed: number; pending: number };
  dismissedFailures: string[];
}

export interface RefreshJobView {
  id: string;
  productId: number;
  targetLanguage: string;
  status: string;
  stage: string;
  progress: number;
  currentItem: string | null;
  totalDocuments: number;
  processedDocuments: number;
  resumable: boolean;
  report: RefreshReport | null;
  rawReport: string | null;
  errorCode: string | null;
  createdAt: string;
  updatedAt: string;
}

// One line of the interface's console, as the server's "ui" log takes it.
export interface ClientLogEntry {
  level: 'warn' | 'error';
  source: string;
  timestamp: string;
  message: string;
}
