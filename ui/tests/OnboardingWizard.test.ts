// The first-start screen with a scripted bridge: its steps, the rules of its buttons, the
// create request it sends and how it shows a failure.
import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import OnboardingWizard from '../src/components/onboarding/OnboardingWizard.vue'
import { i18n } from '../src/i18n'

type Answer = { ok: unknown } | { error: string }

function bridge(answers: Record<string, Answer[]>) {
  const calls: { name: string; args: Record<string, unknown> }[] = []
  window.webkit = {
    messageHandlers: {
      tarvo: {
        postMessage: async (message: string) => {
          const newline = message.indexOf('\n')
          const name = message.slice(0, newline)
          calls.push({ name, args: JSON.parse(message.slice(newline + 1)) })
          return answers[name]?.shift() ?? { error: `Command ${name} not found` }
        },
      },
    },
  }
  return calls
}

afterEach(() => {
  delete window.webkit
  document.body.innerHTML = ''
})

async function toLocation(answers: Record<string, Answer[]>, company = '  A/B: Test ', name = ' Ana Lima ') {
  const calls = bridge(answers)
  const wizard = mount(OnboardingWizard, { global: { plugins: [i18n] }, attachTo: document.body })
  await wizard.find('.card-primary').trigger('click')
  await flushPromises()
  const next = () => wizard.find('button[type=submit]')
  expect(next().attributes('disabled')).toBeDefined()
  await wizard.find('input[name=companyName]').setValue(company)
  expect(next().attributes('disabled')).toBeDefined()
  await wizard.find('input[name=yourName]').setValue(name)
  expect(next().attributes('disabled')).toBeUndefined()
  await wizard.find('form').trigger('submit')
  await flushPromises()
  return { wizard, calls }
}

describe('OnboardingWizard', () => {
  it('offers the three ways in, and reports joining and opening to the shell', async () => {
    bridge({})
    const wizard = mount(OnboardingWizard, { global: { plugins: [i18n] } })
    expect(wizard.find('h1').text()).toBe('Welcome to tarvo')
    const cards = wizard.findAll('.card')
    expect(cards.map((card) => card.find('.card__title').text())).toEqual([
      'Set up a new QMS',
      'Join with an invitation',
      'Open an existing QMS',
    ])
    await cards[1].trigger('click')
    await cards[2].trigger('click')
    expect(Object.keys(wizard.emitted())).toEqual(expect.arrayContaining(['join', 'openFolder']))
  })

  it('creates the QMS in the Documents folder with the trimmed names, then reports the path', async () => {
    const { wizard, calls } = await toLocation({
      'shell:path.resolve_directory': [{ ok: '/home/ana/Documents' }],
      'shell:path.join': [{ ok: '/home/ana/Documents/A B Test QMS' }],
      create_repository: [{ ok: { name: 'Ana Lima', role: 'admin' } }],
    })
    expect(wizard.find('.onboarding__steps').text()).toBe('Step 2 of 2 · Company · Storage location')
    expect(wizard.find('.step-current').text()).toBe('Storage location')
    expect(wizard.find('.location__path').text()).toBe('Documents › A B Test QMS')
    expect(wizard.find('.location__sub').text()).toBe('Suggested place in your Documents folder')
    expect(document.activeElement).toBe(wizard.find('h1').element)

    await wizard.find('.ui-btn--primary').trigger('click')
    await flushPromises()
    expect(calls.map((call) => call.name)).toEqual(['shell:path.resolve_directory', 'shell:path.join', 'create_repository'])
    expect(calls[1].args).toEqual({ paths: ['/home/ana/Documents', 'A B Test QMS'] })
    expect(calls[2].args).toEqual({ path: '/home/ana/Documents/A B Test QMS', companyName: 'A/B: Test', yourName: 'Ana Lima' })
    expect(wizard.findAll('.onboarding__done li').map((li) => li.text())).toEqual([
      '✓Document storage created and secured',
      '✓Ana Lima registered as admin',
      '✓Company profile for A/B: Test saved',
    ])
    await wizard.find('.onboarding__go').trigger('click')
    expect(wizard.emitted('created')).toEqual([['/home/ana/Documents/A B Test QMS']])
  })

  it('keeps everything on a failure, shows the message, and retries into a chosen folder', async () => {
    const { wizard, calls } = await toLocation({
      'shell:path.resolve_directory': [{ ok: '/home/ana/Documents' }],
      'shell:path.join': [{ ok: '/home/ana/Documents/A B Test QMS' }, { ok: 'D:\\Firma\\QM\\A B Test QMS' }],
      create_repository: [{ error: 'folder_not_empty' }, { ok: {} }],
      'shell:dialog.open': [{ ok: null }, { ok: 'D:\\Firma\\QM' }],
    })
    await wizard.find('.ui-btn--primary').trigger('click')
    await flushPromises()
    expect(wizard.find('.error[role=alert]').text()).toBe(
      "This folder already exists and isn't empty — choose another place.",
    )
    expect(wizard.find('.ui-btn--primary').text()).toBe('Set up QMS')

    // A cancelled dialog changes nothing; a chosen folder clears the error.
    await wizard.find('.link-btn').trigger('click')
    await flushPromises()
    expect(wizard.find('.error').exists()).toBe(true)
    await wizard.find('.link-btn').trigger('click')
    await flushPromises()
    expect(wizard.find('.error').exists()).toBe(false)
    expect(wizard.find('.location__path').text()).toBe('QM › A B Test QMS')
    expect(wizard.find('.location__sub').text()).toBe('D:\\Firma\\QM')

    // Back to the names and forward again: everything kept.
    await wizard.find('.ui-btn--quiet').trigger('click')
    await flushPromises()
    expect((wizard.find('input[name=companyName]').element as HTMLInputElement).value).toBe('  A/B: Test ')
    await wizard.find('form').trigger('submit')
    await flushPromises()
    expect(wizard.find('.location__sub').text()).toBe('D:\\Firma\\QM')

    await wizard.find('.ui-btn--primary').trigger('click')
    await flushPromises()
    expect(calls.filter((call) => call.name === 'shell:path.resolve_directory')).toHaveLength(1)
    expect(calls.at(-1)?.args.path).toBe('D:\\Firma\\QM\\A B Test QMS')
    expect(wizard.find('h1').text()).toBe('Your QMS is ready')
  })

  it('disables both buttons and names the progress while creating', async () => {
    let finish: (answer: Answer) => void = () => undefined
    const { wizard } = await toLocation({
      'shell:path.resolve_directory': [{ ok: '/d' }],
      'shell:path.join': [{ ok: '/d/x QMS' }],
    })
    const handler = window.webkit!.messageHandlers!.tarvo!
    const original = handler.postMessage.bind(handler)
    handler.postMessage = (message: string) =>
      message.startsWith('create_repository') ? new Promise((resolve) => (finish = resolve)) : original(message)
    await wizard.find('.ui-btn--primary').trigger('click')
    await flushPromises()
    expect(wizard.find('.ui-btn--primary').text()).toBe('Setting up your QMS…')
    expect(wizard.find('.ui-btn--primary').attributes('disabled')).toBeDefined()
    expect(wizard.find('.ui-btn--quiet').attributes('disabled')).toBeDefined()
    finish({ error: 'key_storage_failed' })
    await flushPromises()
    expect(wizard.find('.ui-btn--primary').attributes('disabled')).toBeUndefined()
    expect(wizard.find('.error').text()).toBe(
      'Couldn’t access the secure key store (keyring). Approve the prompt, then try again.',
    )
  })

  it('lets a name of replaced characters through, and a failing path service counts as a failure', async () => {
    const { wizard } = await toLocation({ 'shell:path.resolve_directory': [{ error: 'unknown directory' }] }, '???', 'Ana')
    expect(wizard.find('.location__path').text()).toBe('Documents ›  QMS')
    await wizard.find('.ui-btn--primary').trigger('click')
    await flushPromises()
    expect(wizard.find('.error').text()).toBe('Something went wrong.')
  })
})
