/*
 * Creates the base SQLite schema and supplies the script that removes it. Most project data hangs
 * off product through foreign keys, so deleting a product row cascades to its credentials,
 * sources, requirements, runs, outlines and recordings. The tables model_config, cache_entry and
 * background_task stand apart and have no foreign keys. The two scripts mirror each other: tables
 * are created with parents ahead of children and dropped in the reverse order, so a table added to
 * one script needs its counterpart in the other.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

constexpr const char* kUp = R"sql(
PRAGMA foreign_keys = ON;

CREATE TABLE product (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    access_url TEXT NOT NULL,
    environment TEXT NOT NULL,
    document_language TEXT NOT NULL DEFAULT 'zh-CN',
    sdd_directory TEXT,
    related_info_cipher TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE product_credential (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    product_id INTEGER NOT NULL UNIQUE REFERENCES product(id) ON DELETE CASCADE,
    username_cipher TEXT NOT NULL,
    secret_cipher TEXT NOT NULL,
    username_mask TEXT NOT NULL,
    secret_mask TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE context_source (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    product_id INTEGER NOT NULL REFERENCES product(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    label TEXT NOT NULL,
    config_json TEXT,
    storage_path TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX idx_context_source_product ON context_source (product_id, created_at);

CREATE TABLE context_source_sync (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    product_id INTEGER NOT NULL REFERENCES product(id) ON DELETE CASCADE,
    source_id INTEGER NOT NULL REFERENCES context_source(id) ON DELETE CASCADE,
    status TEXT NOT NULL,
    created_count INTEGER NOT NULL DEFAULT 0,
    updated_count INTEGER NOT NULL DEFAULT 0,
    unchanged_count INTEGER NOT NULL DEFAULT 0,
    duplicate_count INTEGER NOT NULL DEFAULT 0,
    success_file_count INTEGER NOT NULL DEFAULT 0,
    failures_json TEXT,
    failure_reason TEXT,
    started_at TEXT NOT NULL,
    finished_at TEXT
);
CREATE INDEX idx_context_source_sync_source ON context_source_sync (source_id, started_at);

CREATE TABLE requirement_item (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    product_id INTEGER NOT NULL REFERENCES product(id) ON DELETE CASCADE,
    source_id INTEGER NOT NULL REFERENCES context_source(id) ON DELETE CASCADE,
    title TEXT NOT NULL,
    body TEXT NOT NULL,
    source_path TEXT NOT NULL,
    section_index INTEGER NOT NULL,
    line_start INTEGER NOT NULL,
    line_end INTEGER NOT NULL,
    source_url TEXT,
    fingerprint TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE(source_id, source_path, section_index)
);
CREATE INDEX idx_requirement_product ON requirement_item (product_id, source_id);

CREATE TABLE requirement_item_version (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    item_id INTEGER NOT NULL REFERENCES requirement_item(id) ON DELETE CASCADE,
    title TEXT NOT NULL,
    body TEXT NOT NULL,
    source_path TEXT NOT NULL,
    line_start INTEGER NOT NULL,
    line_end INTEGER NOT NULL,
    source_url TEXT,
    fingerprint TEXT NOT NULL,
    created_at TEXT NOT NULL
);

CREATE TABLE model_config (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    provider TEXT NOT NULL,
    model TEXT NOT NULL,
    base_url TEXT,
    api_key_cipher TEXT,
    api_key_env TEXT,
    request_options_json TEXT NOT NULL DEFAULT '{}',
    model_type TEXT NOT NULL DEFAULT 'multimodal',
    use_multimodal INTEGER NOT NULL DEFAULT 0,
    query_instruction TEXT,
    disabled INTEGER NOT NULL DEFAULT 0,
    is_default INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE UNIQUE INDEX idx_model_default_per_type ON model_config (model_type) WHERE is_default = 1;

CREATE TABLE cache_entry (
    cache_key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    expires_at TEXT,
    updated_at TEXT NOT NULL
);

CREATE TABLE extraction_run (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    product_id INTEGER NOT NULL REFERENCES product(id) ON DELETE CASCADE,
    version INTEGER NOT NULL DEFAULT 1,
    status TEXT NOT NULL,
    mode TEXT NOT NULL,
    stage TEXT,
    total_chunks INTEGER NOT NULL DEFAULT 0,
    processed_chunks INTEGER NOT NULL DEFAULT 0,
    failed_chunks INTEGER NOT NULL DEFAULT 0,
    failure_reason TEXT,
    result_json TEXT,
    chunk_failures_json TEXT,
    started_at TEXT,
    finished_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX idx_extraction_product ON extraction_run (product_id, created_at);

CREATE TABLE outline_document (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    product_id INTEGER NOT NULL REFERENCES product(id) ON DELETE CASCADE,
    status TEXT NOT NULL DEFAULT 'draft',
    version INTEGER NOT NULL DEFAULT 1,
    revision INTEGER NOT NULL DEFAULT 0,
    generated_from_run_id INTEGER REFERENCES extraction_run(id) ON DELETE SET NULL,
    generated_from_run_version INTEGER,
    base_document_id INTEGER REFERENCES outline_document(id) ON DELETE SET NULL,
    origin TEXT NOT NULL DEFAULT 'generated',
    origin_sequence INTEGER,
    confirmed_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX idx_outline_document_product ON outline_document (product_id, created_at);

CREATE TABLE outline_node (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    document_id INTEGER NOT NULL REFERENCES outline_document(id) ON DELETE CASCADE,
    parent_id INTEGER REFERENCES outline_node(id) ON DELETE CASCADE,
    depth INTEGER NOT NULL,
    sort_order INTEGER NOT NULL,
    title TEXT NOT NULL,
    summary TEXT,
    exploration_goal TEXT,
    kind TEXT NOT NULL DEFAULT 'section',
    manual INTEGER NOT NULL DEFAULT 0,
    change_kind TEXT NOT NULL DEFAULT 'unchanged',
    excluded INTEGER NOT NULL DEFAULT 0,
    source_refs_json TEXT NOT NULL DEFAULT '[]',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX idx_outline_node_document ON outline_node (document_id, parent_id, sort_order);

CREATE TABLE chapter_document (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    product_id INTEGER NOT NULL REFERENCES product(id) ON DELETE CASCADE,
    outline_node_id INTEGER NOT NULL REFERENCES outline_node(id) ON DELETE CASCADE,
    outline_document_id INTEGER REFERENCES outline_document(id) ON DELETE SET NULL,
    mode TEXT NOT NULL,
    instruction TEXT,
    exploration_goal TEXT,
    status TEXT NOT NULL,
    context_summary TEXT,
    markdown TEXT,
    chat_history_json TEXT NOT NULL DEFAULT '[]',
    session_id INTEGER,
    recording_session_id TEXT,
    degraded INTEGER NOT NULL DEFAULT 0,
    step_count INTEGER NOT NULL DEFAULT 0,
    last_step TEXT,
    failure_reason TEXT,
    generated_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX idx_chapter_product_node ON chapter_document (product_id, outline_node_id, created_at);
CREATE INDEX idx_chapter_session ON chapter_document (session_id);

CREATE TABLE document_generation_selection (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    product_id INTEGER NOT NULL REFERENCES product(id) ON DELETE CASCADE,
    outline_node_id INTEGER NOT NULL REFERENCES outline_node(id) ON DELETE CASCADE,
    selected_at TEXT NOT NULL,
    UNIQUE(product_id, outline_node_id)
);

CREATE TABLE document_generation_step (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id INTEGER NOT NULL,
    plan_index INTEGER NOT NULL,
    status TEXT NOT NULL,
    title TEXT NOT NULL,
    attempts INTEGER NOT NULL DEFAULT 0,
    error_code TEXT,
    error_message TEXT,
    duration_ms INTEGER,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX idx_document_generation_step_session ON document_generation_step (session_id, plan_index);

CREATE TABLE document_version (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    product_id INTEGER NOT NULL REFERENCES product(id) ON DELETE CASCADE,
    outline_document_id INTEGER REFERENCES outline_document(id) ON DELETE SET NULL,
    chapter_count INTEGER NOT NULL,
    snapshot_json TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX idx_document_version_product ON document_version (product_id, created_at);

CREATE TABLE exploration_session (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    product_id INTEGER NOT NULL REFERENCES product(id) ON DELETE CASCADE,
    status TEXT NOT NULL,
    plan_total INTEGER NOT NULL DEFAULT 0,
    completed_count INTEGER NOT NULL DEFAULT 0,
    failed_count INTEGER NOT NULL DEFAULT 0,
    skipped_count INTEGER NOT NULL DEFAULT 0,
    plan_json TEXT NOT NULL DEFAULT '[]',
    failure_reason TEXT,
    started_at TEXT,
    finished_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX idx_exploration_product ON exploration_session (product_id, created_at);

CREATE TABLE exploration_step (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id INTEGER NOT NULL REFERENCES exploration_session(id) ON DELETE CASCADE,
    plan_index INTEGER NOT NULL,
    node_id INTEGER NOT NULL,
    title TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    attempts INTEGER NOT NULL DEFAULT 0,
    error_code TEXT,
    error_message TEXT,
    duration_ms INTEGER,
    lease_expires_at TEXT,
    reported_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE(session_id, plan_index)
);
CREATE INDEX idx_exploration_step_session ON exploration_step (session_id, plan_index);

CREATE TABLE evidence_asset (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    step_id INTEGER NOT NULL REFERENCES exploration_step(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    relative_path TEXT NOT NULL,
    byte_size INTEGER NOT NULL,
    sha256 TEXT NOT NULL,
    redacted INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL
);
CREATE INDEX idx_evidence_step ON evidence_asset (step_id, created_at);

CREATE TABLE recording_session (
    id TEXT PRIMARY KEY,
    product_id INTEGER NOT NULL REFERENCES product(id) ON DELETE CASCADE,
    outline_node_id INTEGER NOT NULL REFERENCES outline_node(id) ON DELETE CASCADE,
    outline_document_id INTEGER REFERENCES outline_document(id) ON DELETE SET NULL,
    status TEXT NOT NULL DEFAULT 'recording',
    paused_ms INTEGER NOT NULL DEFAULT 0,
    event_count INTEGER NOT NULL DEFAULT 0,
    evidence_count INTEGER NOT NULL DEFAULT 0,
    evidence_complete INTEGER NOT NULL DEFAULT 1,
    failure_reason TEXT,
    started_at TEXT NOT NULL,
    ended_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX idx_recording_node ON recording_session (product_id, outline_node_id, created_at);
CREATE UNIQUE INDEX idx_recording_one_active_per_node ON recording_session (product_id, outline_node_id)
  WHERE status IN ('recording', 'paused');

CREATE TABLE recording_event (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id TEXT NOT NULL REFERENCES recording_session(id) ON DELETE CASCADE,
    sequence INTEGER NOT NULL,
    kind TEXT NOT NULL,
    relative_ms INTEGER NOT NULL DEFAULT 0,
    payload_json TEXT,
    created_at TEXT NOT NULL,
    UNIQUE(session_id, sequence)
);
CREATE INDEX idx_recording_event_session ON recording_event (session_id, sequence);

CREATE TABLE recording_evidence (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id TEXT NOT NULL REFERENCES recording_session(id) ON DELETE CASCADE,
    event_sequence INTEGER,
    kind TEXT NOT NULL DEFAULT 'screenshot',
    relative_path TEXT NOT NULL,
    bytes INTEGER NOT NULL,
    width INTEGER,
    height INTEGER,
    sha256 TEXT NOT NULL,
    redacted INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    UNIQUE(session_id, relative_path)
);
CREATE INDEX idx_recording_evidence_session ON recording_evidence (session_id, event_sequence);

CREATE TABLE background_task (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    reference_id TEXT NOT NULL,
    status TEXT NOT NULL,
    cancel_requested INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX idx_background_task_reference ON background_task (kind, reference_id);
)sql";

// Children go before their parents because, with foreign keys on, SQLite performs an implicit
// DELETE before dropping a table, which would fire cascades or hit constraints. For example,
// recording_evidence and recording_event go before recording_session, and product goes last.
// Indexes disappear with their tables and need no statements. IF EXISTS also skips a table that
// has been renamed without any error, so the rename of product to project must be undone before
// this runs. All stored rows are lost.
constexpr const char* kDown = R"sql(
DROP TABLE IF EXISTS background_task;
DROP TABLE IF EXISTS recording_evidence;
DROP TABLE IF EXISTS recording_event;
DROP TABLE IF EXISTS recording_session;
DROP TABLE IF EXISTS evidence_asset;
DROP TABLE IF EXISTS exploration_step;
DROP TABLE IF EXISTS exploration_session;
DROP TABLE IF EXISTS document_version;
DROP TABLE IF EXISTS document_generation_step;
DROP TABLE IF EXISTS document_generation_selection;
DROP TABLE IF EXISTS chapter_document;
DROP TABLE IF EXISTS outline_node;
DROP TABLE IF EXISTS outline_document;
DROP TABLE IF EXISTS extraction_run;
DROP TABLE IF EXISTS cache_entry;
DROP TABLE IF EXISTS model_config;
DROP TABLE IF EXISTS requirement_item_version;
DROP TABLE IF EXISTS requirement_item;
DROP TABLE IF EXISTS context_source_sync;
DROP TABLE IF EXISTS context_source;
DROP TABLE IF EXISTS product_credential;
DROP TABLE IF EXISTS product;
)sql";

}  // namespace

// Builds the Migration value without touching a database, since no connection is passed. Each list
// holds one element, a script with many statements. The CREATE statements have no IF NOT EXISTS,
// so applying the script to a database that already has these tables fails at the first one.
Migration m20261019_000001_initial() { return sql_migration("m20261019_000001_initial", {kUp}, {kDown}); }

}  // namespace qorva::db
