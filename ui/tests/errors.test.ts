import { describe, expect, it } from 'vitest'
import { errorText, errorTextWithDetail } from '../src/lib/errors'
import { en } from '../src/i18n/en'

describe('errorText', () => {
  it('shows the message of a known code', () => {
    expect(errorText('git_failed')).toBe('The git repository couldn’t be read.')
  })
  it.each(['closure_without_effectiveness', 'backend_status_503', 'provider_denied: no', ''])(
    'shows the unknown message for %j',
    (code) => {
      expect(errorText(code)).toBe('Something went wrong.')
    },
  )
  it('has a message for every core error code', () => {
    const core = [
      'not_in_git_repo', 'read_failed', 'invalid_path', 'frontmatter_invalid', 'git_failed',
      'key_storage_failed', 'signing_failed', 'release_invalid', 'not_a_draft', 'draft_exists',
      'no_remote', 'remote_auth', 'remote_unreachable', 'remote_push_failed', 'template_not_found',
      'guidance_remains', 'comment_invalid', 'not_on_released_branch', 'not_released',
      'release_unverified', 'export_failed', 'asset_too_large', 'asset_invalid', 'asset_missing',
      'attestation_invalid', 'cannot_approve', 'approvals_missing', 'key_revoked', 'not_in_force',
      'retire_reason_required', 'folder_not_empty',
    ]
    for (const code of core) expect(Object.keys(en.errors)).toContain(code)
    expect(Object.keys(en.errors)).toHaveLength(70)
  })
})

describe('errorTextWithDetail', () => {
  const remoteAuth = en.errors.remote_auth
  it.each([
    ['remote_auth', remoteAuth],
    ['remote_auth:', remoteAuth],
    ['remote_auth:   \t', remoteAuth],
    ['remote_auth: token expired ', `${remoteAuth} (token expired)`],
    ['provider_error: a: b', `${en.errors.provider_error} (a: b)`],
    ['backend_status_503', 'Something went wrong.'],
    ['backend_status_503: down', 'Something went wrong. (down)'],
  ])('%j shows %j', (text, shown) => {
    expect(errorTextWithDetail(text)).toBe(shown)
  })
})
