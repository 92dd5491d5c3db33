// The one typed client of the server's JSON API under "/api/v1". Every call
// resolves with the route's record or rejects with an ApiError that carries
// the server's own code, message and field.
import type * as P from './publishing';
import type * as T from './types';
import type { LocalizedText } from './types';

export const API_PREFIX = '/api/v1';

export class ApiError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
    readonly field?: string,
    // What the code alone does not say (the device went offline), where the server tells it.
    readonly detail?: LocalizedText,
    // A refusal of something that does not answer: where it lies (a share's
    // folder), and the seconds its Retry-After asks to wait.
    readonly busy?: BusyRefusal,
  ) {
    super(message);
    this.name = 'ApiError';
  }
}

export interface BusyRefusal {
  notAnswering?: string;
  retryAfter?: number;
}

type Query = Record<string, string | number | boolean | null | undefined>;

export function queryString(query?: Query): string {
  if (!query) return '';
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(query)) {
    if (value === undefined || value === null || value === '') continue;
    params.set(key, String(value));
  }
  const text = params.toString();
  return text ? `?${text}` : '';
}

// The server answers most failures with {"code","message","field"?}; the
// HTTP frame refuses unreadable requests in plain text. Both are kept as sent.
// A refusal of something that does not answer may say where it lies
// ("notAnswering") and carry a Retry-After in seconds.
export function errorFromResponse(status: number, contentType: string | null, text: string,
  retryAfter?: string | null): ApiError {
  if (contentType?.includes('application/json')) {
    try {
      const body = JSON.parse(text) as {
        code?: unknown; message?: unknown; field?: unknown; detailI18n?: unknown; notAnswering?: unknown;
      };
      if (typeof body.code === 'string' && typeof body.message === 'string') {
        return new ApiError(status, body.code, body.message, typeof body.field === 'string' ? body.field : undefined,
          localizedTextOf(body.detailI18n), busyRefusalOf(body.notAnswering, retryAfter));
      }
    } catch {
      // not the error body: fall through to the raw text
    }
  }
  return new ApiError(status, `http.${status}`, text.trim() || `HTTP ${status}`);
}

// Only the delay form of Retry-After: a date would need this machine's clock
// to agree with the server's, which is the same machine anyway.
function busyRefusalOf(notAnswering: unknown, retryAfter: string | null | undefined): BusyRefusal | undefined {
  const busy: BusyRefusal = {};
  if (typeof notAnswering === 'string' && notAnswering !== '') busy.notAnswering = notAnswering;
  const seconds = retryAfter?.trim();
  if (seconds && /^[0-9]{1,6}$/.test(seconds)) busy.retryAfter = Number(seconds);
  return busy.notAnswering !== undefined || busy.retryAfter !== undefined ? busy : undefined;
}

function localizedTextOf(value: unknown): LocalizedText | undefined {
  if (!value || typeof value !== 'object') return undefined;
  const text = value as { code?: unknown; params?: unknown; fallback?: unknown };
  if (typeof text.code !== 'string') return undefined;
  const params: Record<string, string> = {};
  if (text.params && typeof text.params === 'object') {
    for (const [name, param] of Object.entries(text.params)) if (typeof param === 'string') params[name] = param;
  }
  return { code: text.code, params, ...(typeof text.fallback === 'string' ? { fallback: text.fallback } : {}) };
}

export function networkError(cause: unknown): ApiError {
  return new ApiError(0, 'network.unreachable', cause instanceof Error ? cause.message : String(cause));
}

// The header that proves a call comes from this interface's own script: the
// server starts no work (a build, a child, a platform call) for a request
// without it, so that no picture, link or form of any page can make it.
export const PROOF_HEADER = 'X-Qorva-Proof';
const PROOF_MISSING = 'http.interfaceProofMissing';

// This run of the server's proof, asked once; asked again after the server
// refused it (it was started again and drew another).
let proof: Promise<string> | null = null;

function interfaceProof(): Promise<string> {
  proof ??= (async () => {
    let response: Response;
    try {
      response = await fetch(API_PREFIX + '/interface-proof', { headers: { Accept: 'application/json' } });
    } catch (cause) {
      throw networkError(cause);
    }
    const text = await response.text();
    if (!response.ok) throw errorOf(response, text);
    const value = (JSON.parse(text) as { proof?: unknown }).proof;
    if (typeof value !== 'string') throw new ApiError(response.status, 'http.500', 'no proof in the answer');
    return value;
  })();
  proof.catch(() => { proof = null; });
  return proof;
}

function errorOf(response: Response, text: string): ApiError {
  return errorFromResponse(response.status, response.headers.get('content-type'), text,
    response.headers.get('retry-after'));
}

function proofRefused(response: { status: number }, text: string): boolean {
  if (response.status !== 403) return false;
  try {
    return (JSON.parse(text) as { code?: unknown }).code === PROOF_MISSING;
  } catch {
    return false;
  }
}

// A fetch with the proof; once more with a fresh proof when the server no
// longer knows the one sent (it refused before doing anything).
async function provedFetch(url: string, init: RequestInit): Promise<{ response: Response; text: string }> {
  for (let attempt = 0; ; attempt += 1) {
    const token = await interfaceProof();
    let response: Response;
    try {
      response = await fetch(url, { ...init, headers: { ...(init.headers as Record<string, string>), [PROOF_HEADER]: token } });
    } catch (cause) {
      throw networkError(cause);
    }
    const text = await response.text();
    if (attempt === 0 && proofRefused(response, text)) {
      proof = null;
      continue;
    }
    return { response, text };
  }
}

// One JSON call under the API prefix; a refusal becomes an ApiError.
export async function request<R>(method: string, path: string, body?: unknown, query?: Query): Promise<R> {
  const init: RequestInit = { method, headers: { Accept: 'application/json' } };
  if (body !== undefined) {
    init.headers = { ...init.headers, 'Content-Type': 'application/json' };
    init.body = JSON.stringify(body);
  }
  const { response, text } = await provedFetch(API_PREFIX + path + queryString(query), init);
  if (!response.ok) throw errorOf(response, text);
  if (response.status === 204 || text === '') return undefined as R;
  return JSON.parse(text) as R;
}

// A POST whose answer is a page (HTML) rather than a record.
async function postForText(path: string, body: unknown): Promise<string> {
  const { response, text } = await provedFetch(API_PREFIX + path, {
    method: 'POST',
    headers: { Accept: 'text/html', 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!response.ok) throw errorOf(response, text);
  return text;
}

const get = <R>(path: string, query?: Query) => request<R>('GET', path, undefined, query);
const post = <R>(path: string, body?: unknown) => request<R>('POST', path, body ?? {});
const postEmpty = <R>(path: string) => request<R>('POST', path);
const put = <R>(path: string, body?: unknown) => request<R>('PUT', path, body);
const patch = <R>(path: string, body: unknown) => request<R>('PATCH', path, body);
const del = <R = void>(path: string, query?: Query) => request<R>('DELETE', path, undefined, query);

export interface UploadProgress {
  loaded: number;
  total: number;
}

// One multipart upload with `token` through XMLHttpRequest, whose upload
// events give the progress bar; its answer as it came.
function sendUpload(
  path: string,
  field: string,
  file: File,
  token: string,
  onProgress: (progress: UploadProgress) => void,
): Promise<{ status: number; contentType: string | null; retryAfter: string | null; text: string }> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', API_PREFIX + path);
    xhr.setRequestHeader('Accept', 'application/json');
    xhr.setRequestHeader(PROOF_HEADER, token);
    xhr.upload.onprogress = (event) => onProgress({ loaded: event.loaded, total: event.lengthComputable ? event.total : file.size });
    xhr.onerror = () => reject(networkError(new Error('upload failed')));
    xhr.onload = () => resolve({
      status: xhr.status,
      contentType: xhr.getResponseHeader('content-type'),
      retryAfter: xhr.getResponseHeader('retry-after'),
      text: xhr.responseText,
    });
    const form = new FormData();
    form.append(field, file, file.name);
    xhr.send(form);
  });
}

// A multipart upload with the proof; sent once more with a fresh proof when
// the server no longer knows the one sent (started again since: it refused
// before reading anything), as every other request is.
export async function uploadFile<R>(
  path: string,
  field: string,
  file: File,
  onProgress: (progress: UploadProgress) => void,
): Promise<R> {
  for (let attempt = 0; ; attempt += 1) {
    const token = await interfaceProof();
    const { status, contentType, retryAfter, text } = await sendUpload(path, field, file, token, onProgress);
    if (status >= 200 && status < 300) return (text ? JSON.parse(text) : undefined) as R;
    if (proofRefused({ status }, text)) {
      proof = null;
      if (attempt === 0) continue;
    }
    throw errorFromResponse(status, contentType, text, retryAfter);
  }
}

const product = (id: number) => `/products/${id}`;
const outline = (id: number) => `/generation/products/${id}/outline`;
const extractions = (id: number) => `/generation/products/${id}/extractions`;
const chapters = (id: number) => `/generation/products/${id}/chapters`;
const refreshes = (id: number) => `${product(id)}/screenshot-refreshes`;

export const api = {
  system: {
    health: () => get<{ service: string; status: string }>('/health'),
    environment: () => get<T.EnvironmentView>('/environment'),
  },
  products: {
    all: () => get<T.ProductView[]>('/products'),
    page: (query: T.ProductListQuery) => get<T.PagedList<T.ProductView>>('/products/page', { ...query }),
    get: (id: number) => get<T.ProductView>(product(id)),
    create: (input: T.ProductInput) => post<T.ProductView>('/products', input),
    update: (id: number, input: T.ProductInput) => patch<T.ProductView>(product(id), input),
    remove: (id: number) => del(product(id)),
    updateProfile: (id: number, input: T.ProductProfileInput) => patch<T.ProductView>(`${product(id)}/profile`, input),
    credential: (id: number) => get<T.CredentialView | null>(`${product(id)}/credential`),
    saveCredential: (id: number, username: string, secret: string) =>
      put<T.CredentialView>(`${product(id)}/credential`, { username, secret }),
    relatedInfo: (id: number) => get<T.RelatedInfoView | null>(`${product(id)}/related-info`),
    saveRelatedInfo: (id: number, info: string, base: T.SaveBase) => put<T.RelatedInfoView>(`${product(id)}/related-info`, { info, ...base }),
  },
  projects: {
    inspect: (path: string) => get<T.ProjectInspection>('/projects/inspection', { path }),
    open: (path: string) => post<T.ProjectOpenAnswer>('/projects/open', { path }),
    pickFolder: () => postEmpty<T.ProjectSelectionAnswer>('/projects/selection'),
    sync: (id: number) => postEmpty<T.ProjectOpenAnswer>(`${product(id)}/project/sync`),
    createDemo: (locale: string) => post<T.ProductView>('/demo/projects', { locale }),
    requirements: (id: number, query: { page?: number; pageSize?: number; keyword?: string }) =>
      get<T.RequirementList>(`${product(id)}/requirements`, query),
  },
  mobile: {
    devices: (id: number) => get<T.MobileDeviceList>(`${product(id)}/mobile/devices`),
    // Connects a network device by its "host:port" and answers the devices then listed.
    connect: (id: number, address: string, appId?: string) =>
      post<T.MobileDeviceList>(`${product(id)}/mobile/devices/connect`, { address, ...(appId ? { appId } : {}) }),
  },
  packages: {
    list: (id: number) => get<T.PackageListView>(`${product(id)}/packages`),
    upload: (id: number, file: File, onProgress: (p: UploadProgress) => void) =>
      uploadFile<T.PackageView>(`${product(id)}/packages`, 'file', file, onProgress),
    select: (id: number, packageId: number) => put<T.PackageView>(`${product(id)}/packages/${packageId}`),
    remove: (id: number, packageId: number) => del(`${product(id)}/packages/${packageId}`),
  },
  blog: {
    page: (query: T.BlogArticleQuery) => get<T.PagedList<T.BlogArticleView>>('/blog/articles/page', { ...query }),
    get: (id: number) => get<T.BlogArticleView>(`/blog/articles/${id}`),
    create: (input: T.BlogArticleInput) => post<T.BlogArticleView>('/blog/articles', input),
    update: (id: number, input: T.BlogArticleUpdate, base: T.SaveBase) =>
      patch<T.BlogArticleView>(`/blog/articles/${id}`, { ...input, ...base }),
    remove: (id: number) => del(`/blog/articles/${id}`),
  },
  chapters: {
    list: (id: number) => get<T.ChapterView[]>(chapters(id)),
    get: (id: number, nodeId: number) => get<T.ChapterView | null>(`${chapters(id)}/${nodeId}`),
    generate: (id: number, nodeId: number, instruction?: string) =>
      post<T.ChapterView>(chapters(id), { nodeId, instruction: instruction || undefined }),
    save: (id: number, nodeId: number, markdown: string, baseUpdatedAt: string) =>
      put<T.ChapterView>(`${chapters(id)}/${nodeId}`, { markdown, baseUpdatedAt }),
    cancel: (id: number, nodeId: number) =>
      postEmpty<{ status: string; cancelled: boolean }>(`${chapters(id)}/${nodeId}/generation-cancel`),
    copy: (id: number, nodeId: number, targetNodeId: number) =>
      post<T.ChapterView>(`${chapters(id)}/${nodeId}/copy`, { targetNodeId }),
    uploadImage: (id: number, nodeId: number, file: File) =>
      uploadFile<{ src: string }>(`${chapters(id)}/${nodeId}/assets`, 'file', file, () => undefined),
    discardDraft: (id: number, draftId: string) =>
      del<{ discarded: boolean }>(`/generation/products/${id}/drafts/${encodeURIComponent(draftId)}`),
    applyDraft: (id: number, draftId: string) =>
      post<T.ChapterView>(`/generation/drafts/${encodeURIComponent(draftId)}/apply`, { productId: id }),
    startBatch: (id: number, input: { documentId: number; rootNodeId: number; includeDescendants: boolean; replaceExisting: boolean }) =>
      post<T.ChapterBatchView>(`/generation/products/${id}/chapter-batches`, input),
    activeBatch: (id: number, documentId: number, nodeId: number) =>
      get<T.ChapterBatchView | null>(`/generation/products/${id}/chapter-batches/active`, { documentId, nodeId }),
    batch: (batchId: string) => get<T.ChapterBatchView>(`/generation/chapter-batches/${encodeURIComponent(batchId)}`),
    cancelBatch: (batchId: string) =>
      postEmpty<T.ChapterBatchView>(`/generation/chapter-batches/${encodeURIComponent(batchId)}/cancel`),
  },
  authoring: {
    chapterChat: (id: number, nodeId: number, input: T.ChapterChatInput) =>
      post<T.ChapterChatResult>(`${chapters(id)}/${nodeId}/chat`, input),
    proposal: (proposalId: string) => get<T.AuthoringProposal>(`/generation/proposals/${encodeURIComponent(proposalId)}`),
    discard: (proposalId: string) =>
      del<{ discarded: boolean }>(`/generation/proposals/${encodeURIComponent(proposalId)}`),
    apply: (proposalId: string, operations: number[]) =>
      post<T.ApplyProposalResult>(`/generation/proposals/${encodeURIComponent(proposalId)}/apply`, { operations }),
    documentChat: (id: number, documentId: number, input: T.DocumentChatInput) =>
      post<T.ChapterChatResult>(`/generation/products/${id}/documents/${documentId}/chat`, input),
    documentHistory: (id: number, documentId: number, scope: string, scopeNodeId?: number) =>
      get<T.ChatMessage[]>(`/generation/products/${id}/documents/${documentId}/chat`, { scope, scopeNodeId }),
    draft: (id: number, draftId: string) =>
      get<T.ChapterDraft>(`/generation/products/${id}/drafts/${encodeURIComponent(draftId)}`),
  },
  extraction: {
    list: (id: number, limit?: number) => get<T.ExtractionRunView[]>(extractions(id), { limit }),
    start: (id: number) => postEmpty<T.ExtractionRunView>(extractions(id)),
    get: (id: number, runId: number) => get<T.ExtractionRunView>(`${extractions(id)}/${runId}`),
    cancel: (id: number, runId: number) => postEmpty<T.ExtractionRunView>(`${extractions(id)}/${runId}/cancel`),
    // The outline draft made from a finished run.
    draftOutline: (id: number, runId: number) => post<T.OutlineView>(`${outline(id)}/generate`, { runId }),
    // What that draft would change in the current outline, without changing it.
    previewDraftOutline: (id: number, runId: number) => post<T.OutlineMergePreview>(`${outline(id)}/generate/preview`, { runId }),
  },
  outline: {
    get: (id: number, documentId?: number | null) => get<T.OutlineView>(outline(id), { documentId }),
    createNode: (id: number, input: T.CreateNodeInput) => post<T.OutlineView>(`${outline(id)}/nodes`, input),
    updateNode: (id: number, nodeId: number, input: T.UpdateNodeInput) =>
      patch<T.OutlineView>(`${outline(id)}/nodes/${nodeId}`, input),
    deleteNode: (id: number, nodeId: number, documentId?: number | null) =>
      del<T.OutlineView>(`${outline(id)}/nodes/${nodeId}`, { documentId }),
    step: (id: number, nodeId: number, direction: 'up' | 'down', documentId?: number | null) =>
      post<T.OutlineView>(`${outline(id)}/nodes/${nodeId}/move`, { direction, documentId }),
    reorder: (id: number, input: T.ReorderInput) => post<T.OutlineView>(`${outline(id)}/nodes/reorder`, input),
    setExcluded: (id: number, nodeId: number, excluded: boolean, documentId?: number | null) =>
      post<T.OutlineView>(`${outline(id)}/nodes/${nodeId}/exclusion`, { excluded, documentId }),
    clearMarkers: (id: number, kinds: { added?: boolean; modified?: boolean; removed?: boolean }) =>
      post<T.OutlineView>(`${outline(id)}/markers/clear`, kinds),
    saveVersion: (id: number, documentId?: number | null) => post<T.OutlineView>(`${outline(id)}/versions`, { documentId }),
    confirm: (id: number) => postEmpty<T.OutlineView>(`${outline(id)}/confirm`),
    reopen: (id: number) => postEmpty<T.OutlineView>(`${outline(id)}/reopen`),
  },
  clientLogs: {
    // The interface's console lines for the server's "ui" log.
    ui: (entries: T.ClientLogEntry[]) => post<void>('/client-logs/ui', { entries }),
  },
  models: {
    list: () => get<T.ModelView[]>('/models'),
    create: (input: T.ModelInput) => post<T.ModelView>('/models', input),
    update: (id: number, input: T.ModelInput) => patch<T.ModelView>(`/models/${id}`, input),
    remove: (id: number) => del(`/models/${id}`),
    setDefault: (id: number) => patch<void>(`/models/${id}/default`, {}),
    test: (input: T.ModelTestInput) => post<T.ModelTestResult>('/settings/model/test', input),
  },
  settings: {
    app: () => get<T.AppSettingsView>('/settings/app'),
    updateApp: (input: T.AppSettingsView) => patch<T.AppSettingsView>('/settings/app', input),
    readiness: () => get<T.ReadinessReport>('/settings/readiness'),
    install: (key: string) => post<T.ReadinessReport>('/settings/readiness/install', { key }),
    installProgress: (key: string) => get<T.InstallProgress | null>('/settings/readiness/install/progress', { key }),
  },
  exploration: {
    retryStage: () => postEmpty<T.ExplorationStateView>('/explore/session/stage/retry'),
    pauseStage: () => postEmpty<T.ExplorationStateView>('/explore/session/stage/pause'),
    continueStage: (notes = '', restartScenario = false) =>
      post<T.ExplorationStateView>('/explore/session/stage/continue', { notes, restartScenario }),
  },
  docsExport: {
    start: (id: number, input: T.DocsExportStartInput) => post<T.DocsExportJobView>(`${product(id)}/docs/exports`, input),
    get: (id: number, jobId: string) => get<T.DocsExportJobView>(`${product(id)}/docs/exports/${encodeURIComponent(jobId)}`),
    // The finished archive's address below the server, for a link or the desktop client.
    archivePath: (id: number, jobId: string) =>
      `${API_PREFIX}${product(id)}/docs/exports/${encodeURIComponent(jobId)}/archive`,
  },
  website: {
    get: (id: number) => get<T.WebsiteView>(`${product(id)}/website`),
    save: (id: number, data: T.WebsiteData, base: T.SaveBase) => put<T.WebsiteView>(`${product(id)}/website`, { data, ...base }),
    uploadAsset: (id: number, file: File) => uploadFile<{ src: string }>(`${product(id)}/website/assets`, 'file', file, () => undefined),
    assistant: (id: number, input: T.WebsiteAssistantInput) =>
      post<T.WebsiteAssistantOutput>(`${product(id)}/website/assistant`, input),
    render: (id: number, data: T.WebsiteData, pagePath: string) =>
      postForText(`${product(id)}/website/render`, { data, pagePath }),
  },
  screenshotRefresh: {
    latest: (id: number) => get<T.RefreshJobView | null>(`${refreshes(id)}/latest`),
    start: (id: number, targetLanguage: T.RefreshLanguage, resume: boolean) =>
      post<T.RefreshJobView>(refreshes(id), { targetLanguage, resume }),
    cancel: (id: number, jobId: string) => del<T.RefreshJobView>(`${refreshes(id)}/${encodeURIComponent(jobId)}`),
    dismiss: (id: number, jobId: string) =>
      post<T.RefreshJobView>(`${refreshes(id)}/${encodeURIComponent(jobId)}/dismiss-failures`, {}),
  },
  clones: {
    start: (id: number, input: T.CloneStartInput) => post<T.ProjectCloneJobView>(`${product(id)}/clones`, input),
    latest: (id: number) => get<T.ProjectCloneJobView | null>(`${product(id)}/clones/latest`),
    cancel: (id: number, jobId: string) =>
      del<T.ProjectCloneJobView>(`${product(id)}/clones/${encodeURIComponent(jobId)}`),
  },
  publishing: {
    capabilities: () => get<P.SitePublishingCapabilities>('/site-publishing/capabilities'),
    subdomain: (id: number) => get<P.SubdomainView | null>(`${product(id)}/publishing/subdomain`),
    allocateSubdomain: (id: number, prefix: string) => post<P.SubdomainView>(`${product(id)}/publishing/subdomain`, { prefix }),
    verifySubdomain: (id: number) => postEmpty<P.SubdomainView>(`${product(id)}/publishing/subdomain/verify`),
    releaseSubdomain: (id: number) => del<P.SubdomainView>(`${product(id)}/publishing/subdomain`),
    customDomain: (id: number) => get<P.CustomDomainView | null>(`${product(id)}/publishing/custom-domain`),
    bindCustomDomain: (id: number, hostname: string) => put<P.CustomDomainView>(`${product(id)}/publishing/custom-domain`, { hostname }),
    verifyCustomDomain: (id: number) => postEmpty<P.CustomDomainView>(`${product(id)}/publishing/custom-domain/verify`),
    retryCustomDomain: (id: number) => postEmpty<P.CustomDomainView>(`${product(id)}/publishing/custom-domain/retry`),
    unbindCustomDomain: (id: number) => del<P.CustomDomainView>(`${product(id)}/publishing/custom-domain`),
    releases: (id: number) => get<P.ReleaseView[]>(`${product(id)}/publishing/releases`),
    startRelease: (id: number, exportId: string, prefix: string | null) =>
      post<[P.ReleaseView, P.PublishJobView]>(`${product(id)}/publishing/releases`, { exportId, prefix }),
    rollback: (releaseId: number) => postEmpty<[P.ReleaseView, P.PublishJobView]>(`/publishing/releases/${releaseId}/rollback`),
    job: (jobId: number) => get<P.PublishJobView>(`/publishing/jobs/${jobId}`),
    siteAvailability: (id: number, siteId: string) =>
      get<P.SiteAvailabilityView>(`${product(id)}/site-deployments/availability`, { siteId }),
    deploySite: (id: number, exportId: string, siteId: string) =>
      post<P.SiteDeploymentView>(`${product(id)}/site-deployments`, { exportId, siteId }),
    withdrawSite: (id: number) => del<{ domain: string }>(`${product(id)}/site-deployments`),
  },
  account: {
    device: () => get<T.DeviceIdentityView>('/publishing/device'),
    status: () => get<T.AccountStatusView>('/account/status'),
    requestCode: (email: string) => post<T.EmailCodeView>('/account/email-code', { email }),
    login: (email: string, code: string) => post<T.LoginView>('/account/login', { email, code }),
    logout: () => postEmpty<void>('/account/logout'),
  },
};
