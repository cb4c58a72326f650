// The page's knowledge-package builder, output profiles and suggested file names.

export * from "./chunks";
export * from "./naming";
export * from "./package";
export * from "./profiles";
export * from "./quality";
export * from "./settings";
export { countChars, formatUtcDate } from "./text";
