// Waiting for components that load on demand: a view that waited shows them in its first
// render, and the wait is bounded whatever the loads do.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineAsyncComponent, defineComponent, h, nextTick } from 'vue'
import { mount } from '@vue/test-utils'
import { componentsLoaded } from '../src/lib/warmUp'

const Pane = defineComponent({ render: () => h('nav', { class: 'pane' }, 'tree') })

afterEach(() => {
  vi.useRealTimers()
})

describe('componentsLoaded', () => {
  it('lets a view that waited for it show the component in its first render', async () => {
    const Later = defineAsyncComponent(() => Promise.resolve(Pane))
    await componentsLoaded([Later])
    const page = mount(defineComponent({ render: () => h(Later) }))
    // No turn given: the first render already holds the pane.
    expect(page.find('.pane').exists()).toBe(true)
    page.unmount()
  })

  it('loads each component once, however often it is asked', async () => {
    const loader = vi.fn(() => Promise.resolve(Pane))
    const Later = defineAsyncComponent(loader)
    await Promise.all([componentsLoaded([Later]), componentsLoaded([Later])])
    await componentsLoaded([Later])
    expect(loader).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['never arrives', () => new Promise<typeof Pane>(() => {})],
    ['fails', () => Promise.reject(new Error('gone'))],
  ])('does not hold the view back when a load %s', async (_case, loader) => {
    vi.useFakeTimers()
    const Later = defineAsyncComponent(loader)
    let done = false
    void componentsLoaded([defineAsyncComponent(() => Promise.resolve(Pane)), Later], 3000).then(() => {
      done = true
    })
    await vi.advanceTimersByTimeAsync(3000)
    await nextTick()
    expect(done).toBe(true)
  })
})
