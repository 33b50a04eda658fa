// The command results the shell reads (snake_case as the core sends them): the records are
// declared once, with the commands that answer them, and generated from there.

export type {
  AccountCredentials,
  AccountInfo,
  AccountsBinding,
  AccountsStatus,
  CompanySettings,
  DeviceKeyInfo,
  DocumentSummary,
  DraftSummary,
  InviteInfo,
  MemberInfo,
  PasskeyInfo,
  ProcessEntry,
  ProtectionStatus,
  ProviderStatus,
  RemoteStatus,
  RepositoryStatus,
  SharedCredentialStatus,
  SignerView,
  SyncOutcome,
} from '../generated/command_results'
