// The records of the publishing routes, as the server writes them.

export interface SitePublishingCapabilities {
  configured: boolean;
  enabled: boolean;
  publicBaseUrl: string | null;
  platformDomain: string | null;
  customDomainsEnabled: boolean;
  emailAuthEnabled: boolean;
}

export interface SubdomainView {
  projectId: string;
  prefix: string;
  fullDomain: string;
  cnameTarget: string;
  dnsRecordId: string | null;
  status: string;
  activeReleaseId: number | null;
  lastError: string | null;
  createdAt: string;
  updatedAt: string;
}

export interface CustomDomainDnsRecord {
  recordType: string;
  host: string;
  value: string;
  ttl: number;
  note: string | null;
}

export interface CustomDomainView {
  projectId: string;
  hostname: string;
  kind: string;
  status: string;
  dnsRecords: CustomDomainDnsRecord[];
  cnameTarget: string | null;
  httpsUrl: string | null;
  failureType: string | null;
  lastError: string | null;
  certificate: { status: string; issuedAt: string | null; expiresAt: string | null; renewalDue: boolean; lastError: string | null } | null;
  createdAt: string;
  updatedAt: string;
}

export interface ReleaseView {
  id: number;
  projectId: string;
  subdomain: string;
  objectPrefix: string;
  manifestSha256: string;
  status: string;
  createdAt: string;
  activatedAt: string | null;
}

export interface PublishJobView {
  id: number;
  releaseId: number;
  kind: string;
  stage: string;
  status: string;
  errorCode: string | null;
  errorMessage: string | null;
  retryable: boolean;
  createdAt: string;
  updatedAt: string;
}

export interface SiteAvailabilityView {
  siteId: string;
  domain: string;
  available: boolean;
  reason: string;
}

export interface SiteDeploymentView {
  siteId: string;
  releaseId: number;
  url: string;
  path: string;
  fileCount: number;
  releasedAt: string;
}

export const ACTIVE_JOB_STATUSES = ['queued', 'running'];
