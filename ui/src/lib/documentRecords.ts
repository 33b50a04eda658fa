// The records of the reading views (snake_case as the core sends them): declared once, with
// the commands that answer them, and generated from there.

import type { DocumentMeta as DocumentHead, RefusedCommitView } from '../generated/command_results'

export type { DocumentView, RepoInfo, SearchHit, VerificationReport, VersionEntry } from '../generated/command_results'

/** A document's head as the views read it: the core writes every field, but a view may be
 *  shown before there is a document (an empty head). */
export type DocumentMeta = Partial<DocumentHead>

/** A commit on main that the signed chain refused, as the core names it. */
export type RefusedCommit = RefusedCommitView

// The dashboard records are declared once, with the dashboards.
export type { ClauseOverviewRow, CommentEntry, RequirementStatus, StandardCoverage } from './dashboards'
