import { afterEach, describe, expect, it } from 'vitest'
import { setLocale } from '../src/i18n'
import { errorText, errorTextWithDetail } from '../src/lib/errors'
import { en } from '../src/i18n/en'
import { commandErrorCodes, coreErrorCodes } from '../src/generated/error_codes'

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
  it('has a message for every code the core and the command layer answer', () => {
    // The one code still shown as the unknown message (see above).
    const withoutMessage = ['closure_without_effectiveness']
    const missing = [...coreErrorCodes, ...commandErrorCodes].filter((code) => !(code in en.errors))
    expect(missing).toEqual(withoutMessage)
    expect(Object.keys(en.errors)).toHaveLength(94)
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
    ['dns_failed:timeout', `${en.errors.dns_failed} (the DNS server did not answer in time)`],
    ['dns_failed:server_failure', `${en.errors.dns_failed} (the DNS server reported a failure (SERVFAIL))`],
    ['dns_failed:constructor', `${en.errors.dns_failed} (constructor)`],
    ['remote_auth:timeout', `${remoteAuth} (timeout)`],
  ])('%j shows %j', (text, shown) => {
    expect(errorTextWithDetail(text)).toBe(shown)
  })
})

// GitLab's rate limit names the wait in seconds: said in seconds below two minutes, else in
// minutes rounded up, in the user's language; without a wait, the general message.
describe('a refusal that names how long to wait', () => {
  afterEach(() => setLocale('en'))
  const busy = 'GitLab is receiving too many requests from this account — please wait'
  it.each([
    ['provider_rate_limited:1', `${busy} 1 second and try again.`],
    ['provider_rate_limited:7', `${busy} 7 seconds and try again.`],
    ['provider_rate_limited:119', `${busy} 119 seconds and try again.`],
    ['provider_rate_limited:120', `${busy} 2 minutes and try again.`],
    ['provider_rate_limited:3601', `${busy} 61 minutes and try again.`],
    ['provider_rate_limited', en.errors.provider_rate_limited],
    ['provider_rate_limited:soon', `${en.errors.provider_rate_limited} (soon)`],
  ])('%j shows %j', (text, shown) => {
    expect(errorTextWithDetail(text)).toBe(shown)
  })
  it('speaks the user’s language', async () => {
    await setLocale('de')
    expect(errorTextWithDetail('provider_rate_limited:60')).toBe(
      'GitLab erhält zu viele Anfragen von diesem Konto — bitte warten Sie 60 Sekunden und versuchen Sie es dann erneut.',
    )
    expect(errorTextWithDetail('provider_rate_limited:60')).not.toContain('{n}')
  })
})
