// Italian messages. Keys missing here show their English text; the record headings and
// severities are binding: records written in any language are read back through them.
import type { MessageTree } from './types'

export const it: MessageTree = {
  app: {
    name: 'tarvo',
  },
  mr: {
    section: {
      purpose: 'Scopo',
      review: 'Riesame',
      participants: 'Data e partecipanti',
      previous: 'Stato delle azioni del riesame precedente',
      changes: 'Cambiamenti che riguardano il SGQ',
      status: 'Stato del SGQ e dei documenti',
      satisfaction: 'Soddisfazione e feedback dei clienti',
      objectives: 'Obiettivi per la qualità',
      audits: 'Risultati degli audit',
      nonconformities: 'Non conformità e azioni correttive',
      providers: 'Prestazioni dei fornitori esterni',
      resources: 'Adeguatezza delle risorse',
      risks: 'Efficacia delle azioni su rischi e opportunità',
      improvements: 'Opportunità di miglioramento',
      decisions: 'Decisioni e azioni',
      retention: 'Conservazione',
    },
  },
  aud: {
    section: {
      audit: 'Audit interno',
      checked: 'Che cosa è stato esaminato',
      strengths: 'Che cosa funziona bene',
      findings: 'Rilievi',
      followUp: 'Seguito',
      reportedTo: 'Riferito a',
      retention: 'Conservazione',
    },
    severity: {
      observation: 'Osservazione',
      minor: 'Minore',
      major: 'Maggiore',
    },
  },
  capa: {
    section: {
      what: 'Che cosa è successo',
      correction: 'Correzione immediata',
      rootCause: 'Causa radice',
      actions: 'Azioni correttive',
      effectiveness: 'Verifica di efficacia',
      closure: 'Chiusura',
    },
  },
  // Motivazioni e testi di avanzamento del cockpit.
  cockpit: {
    adding: 'Aggiunta in corso…',
    commentNeedsIdentity: 'Configura la tua identità (in alto a destra) per commentare.',
    stillNeeded: 'Ancora necessario: {fields}.',
    impartialMissing: 'la conferma di imparzialità',
    importNothing: 'Importa',
    importAddFirst: 'Aggiungi prima i file da importare.',
    importNoneReady: 'Nessun file è pronto per l’importazione.',
    importTooLarge: 'Questo file Word si decomprime oltre quanto l’importazione consente: potrebbe essere danneggiato o costruito per esaurire la memoria. Non è stato salvato nulla.',
    importTooDeep: 'Questo file Word annida il contenuto più in profondità di quanto l’importazione segua: potrebbe essere danneggiato o costruito per bloccare il convertitore. Non è stato salvato nulla.',
  },
}
