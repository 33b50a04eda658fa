import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import App from '../src/App.vue'
import { i18n } from '../src/i18n'

function bridge(answers: Record<string, { ok: unknown } | { error: string }>) {
  const calls: string[] = []
  window.webkit = {
    messageHandlers: {
      tarvo: {
        postMessage: async (message: string) => {
          const name = message.slice(0, message.indexOf('\n'))
          calls.push(name)
          return answers[name] ?? { error: `Command ${name} not found` }
        },
      },
    },
  }
  return calls
}

afterEach(() => {
  delete window.webkit
})

describe('start page', () => {
  it('asks for the language first, then shows the product name and the core version', async () => {
    const calls = bridge({ app_locale: { ok: 'de' }, core_version: { ok: '0.5.0' } })
    const page = mount(App, { global: { plugins: [i18n] } })
    await flushPromises()
    expect(calls).toEqual(['app_locale', 'core_version'])
    expect(page.find('h1').text()).toBe('tarvo')
    expect(page.find('#core-version').text()).toBe('0.5.0')
    expect(document.documentElement.lang).toBe('de')
  })

  it('shows a failed version query as a message, not as a code', async () => {
    bridge({ app_locale: { error: 'read_failed' }, core_version: { error: 'git_failed' } })
    const page = mount(App, { global: { plugins: [i18n] } })
    await flushPromises()
    expect(page.find('#core-version').exists()).toBe(false)
    expect(page.find('[role=alert]').text()).toBe('The git repository couldn’t be read.')
  })
})
