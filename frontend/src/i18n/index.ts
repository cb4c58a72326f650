// Interface texts: two language tables, the lookup with its placeholders and fallbacks, and the
// current locale as one observable value that every component reads through `useTranslate`.
import { useSyncExternalStore } from "react";
import { en, type MessageKey } from "./en";
import { zhCN } from "./zhCN";

export type { MessageKey } from "./en";
export type Locale = "zh-CN" | "en";
export type Params = Readonly<Record<string, string | number>>;
export type Table = Readonly<Record<string, string>>;

/** The Chinese table is the English one with the Chinese texts laid over it, key by key. */
export const tables: Readonly<Record<Locale, Table>> = {
  en,
  "zh-CN": { ...en, ...zhCN },
};

const hasOwn = (object: object, key: string) => Object.prototype.hasOwnProperty.call(object, key);

/** Replaces each {name} that `params` holds as its own entry; other placeholders stay as written. */
export function fillPlaceholders(text: string, params?: Params): string {
  if (!params) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) =>
    hasOwn(params, name) ? String(params[name]) : whole,
  );
}

/** The text of `key` in `locale`'s table, else the English text, else the key itself. */
export function lookup(
  from: Readonly<Record<Locale, Table>>,
  locale: Locale,
  key: string,
  params?: Params,
): string {
  const table = from[locale];
  const text = hasOwn(table, key) ? table[key] : hasOwn(from.en, key) ? from.en[key] : key;
  return fillPlaceholders(text, params);
}

let current: Locale = "zh-CN";
const listeners = new Set<() => void>();

/** "en" selects English; every other value, none included, selects Simplified Chinese. */
export function setLocale(value: unknown): Locale {
  const next: Locale = value === "en" ? "en" : "zh-CN";
  document.documentElement.lang = next;
  if (next !== current) {
    current = next;
    listeners.forEach((notify) => notify());
  }
  return next;
}

/** What stands between a word and a link or control in a line: a space in English, none in Chinese. */
export function wordSpace(locale: Locale): string {
  return locale === "en" ? " " : "";
}

export function getLocale(): Locale {
  return current;
}

function subscribe(notify: () => void) {
  listeners.add(notify);
  return () => void listeners.delete(notify);
}

/** The current locale; components that call this render again when it changes. */
export function useLocale(): Locale {
  return useSyncExternalStore(subscribe, getLocale, getLocale);
}

/** Looks a key up in the current locale. Prefer the typed `t` of `useTranslate` in components. */
export function translate(key: string, params?: Params): string {
  return lookup(tables, current, key, params);
}

export interface Translator {
  (key: MessageKey, params?: Params): string;
  /** For keys built from data (a stage, a rule key, a mode); a value with no key shows the key. */
  key(key: string, params?: Params): string;
  readonly locale: Locale;
}

function translator(locale: Locale): Translator {
  const t = ((key: MessageKey, params?: Params) =>
    lookup(tables, locale, key, params)) as Translator;
  t.key = (key, params) => lookup(tables, locale, key, params);
  Object.defineProperty(t, "locale", { value: locale });
  return t;
}

const translators: Record<Locale, Translator> = {
  en: translator("en"),
  "zh-CN": translator("zh-CN"),
};

/** The lookup for the current locale; its identity changes with the locale. */
export function useTranslate(): Translator {
  return translators[useLocale()];
}
