// SPDX-License-Identifier: Apache-2.0
// The scenario editor: CodeMirror 6 with line numbers and TOML highlighting, bundled into one
// file (vendor/editor.js) by make web.
import { StreamLanguage } from '@codemirror/language';
import { toml } from '@codemirror/legacy-modes/mode/toml';
import { EditorState } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { basicSetup } from 'codemirror';

// An editor in `parent` holding `text`; onChange(text) after every edit made by the user.
// Returns { view, getText(), setText(text), revealLine(line) }.
export function createEditor(parent, text, onChange) {
    let quiet = false; // a text set by the page is not an edit
    const view = new EditorView({
        parent,
        state: EditorState.create({
            doc: text,
            extensions: [
                basicSetup,
                StreamLanguage.define(toml),
                EditorView.lineWrapping,
                EditorView.contentAttributes.of({ 'aria-label': 'scenario file', spellcheck: 'false' }),
                EditorView.updateListener.of((update) => {
                    if (update.docChanged && !quiet) {
                        onChange(update.state.doc.toString());
                    }
                }),
            ],
        }),
    });
    return {
        view,
        getText: () => view.state.doc.toString(),
        setText(next) {
            if (next === view.state.doc.toString()) {
                return;
            }
            quiet = true;
            view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: next } });
            quiet = false;
        },
        // Scrolls to a line (from 1) and puts the cursor at its start.
        revealLine(line) {
            const doc = view.state.doc;
            const at = doc.line(Math.min(Math.max(1, line), doc.lines)).from;
            view.dispatch({ selection: { anchor: at }, scrollIntoView: true });
        },
    };
}
