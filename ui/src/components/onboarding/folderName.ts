// The name of the folder that a new QMS gets, and the label of its parent folder.

// Characters that are not allowed in folder names on one platform or another.
const REPLACED = /[\\/:*?"<>|\u0000-\u001f]/g

/** The company name made safe as a folder name, followed by " QMS". */
export function folderNameFor(companyName: string): string {
  return `${companyName.replace(REPLACED, ' ').replace(/\s+/g, ' ').trim()} QMS`
}
