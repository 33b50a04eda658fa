// A scripted command bridge: each command answers from its queue and every call is recorded.
export type Answer = { ok: unknown } | { error: string }

export function bridge(answers: Record<string, Answer[]>): { name: string; args: Record<string, unknown> }[] {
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
