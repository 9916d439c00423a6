import { createContext, useContext, useSyncExternalStore } from 'react';

// What every component reaches: the store, the texts, the bridge and the panel's event answers.
export const PanelContext = createContext(null);

export function usePanel() {
  return useContext(PanelContext);
}

export function useStoreState() {
  const { store } = usePanel();
  return useSyncExternalStore(store.subscribe, store.getState);
}

export function useFiltered() {
  const { store } = usePanel();
  useSyncExternalStore(store.subscribe, store.getState);
  return store.getFiltered();
}

// Re-renders on a locale switch and gives the lookup.
export function useT() {
  const { i18n } = usePanel();
  useSyncExternalStore(i18n.subscribe, () => i18n.locale);
  return i18n.t;
}
