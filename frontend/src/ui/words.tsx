// Chinese may break a line between any two characters, a word's included ("标/签"); in a hint of
// two or three lines such a split stands out. Each word the system's dictionary knows is set as
// one unbreakable piece, so lines still run full and break between words, and the browser's own
// rules go on keeping punctuation off the start of a line.
import type { ReactNode } from "react";

const HAN = /\p{Script=Han}/u;
const HAN_WORD = /^\p{Script=Han}{2,}$/u;

let dictionary: Intl.Segmenter | null | undefined;

function chineseWords(): Intl.Segmenter | null {
  if (dictionary === undefined) {
    dictionary =
      typeof Intl.Segmenter === "function"
        ? new Intl.Segmenter("zh-CN", { granularity: "word" })
        : null;
  }
  return dictionary;
}

/** `text` with each Chinese word of two or more characters kept whole on its line. */
export function keepWords(text: string): ReactNode {
  const words = HAN.test(text) ? chineseWords() : null;
  if (!words) return text;
  const parts: ReactNode[] = [];
  let loose = "";
  for (const { segment, isWordLike } of words.segment(text)) {
    if (isWordLike && HAN_WORD.test(segment)) {
      if (loose) parts.push(loose);
      loose = "";
      parts.push(
        <span className="word" key={parts.length}>
          {segment}
        </span>,
      );
    } else {
      loose += segment;
    }
  }
  if (loose) parts.push(loose);
  return parts;
}
