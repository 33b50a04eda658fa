// A message table: groups of messages, at most one level of sub-groups.
export type MessageTree = { [key: string]: string | MessageTree }
