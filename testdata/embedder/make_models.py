#!/usr/bin/python3
"""Writes the tiny embedding models and tokenizer definitions the embedder's tests load.

Run with Debian's python (python3-onnx): /usr/bin/python3 testdata/embedder/make_models.py
The models are deterministic (fixed seed), so running this again gives the same files.

Each model maps token ids to rows of an embedding table (plus a type-id table for `typed`):
  typed/    inputs input_ids, attention_mask, token_type_ids; output last_hidden_state [1, n, 8]
  untyped/  inputs input_ids, attention_mask; output last_hidden_state
  pooled/   inputs input_ids, attention_mask; outputs last_hidden_state and sentence_embedding, the
            first token's row (so a mean over the tokens gives a different vector)
Padding rows are not zero, so an embedder that averages them in gets another vector. The words "car"
and "automobile" share one row: a search for one finds a clip holding the other.
"""
import json
import os

import numpy as np
import onnx
from onnx import TensorProto, helper

HERE = os.path.dirname(os.path.abspath(__file__))
HIDDEN = 8

VOCAB = [
    "[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]",
    "hello", "world", "cafe", "naive", "the", "un", "##believ", "##able", "##s",
    "!", ",", ".", "?", "-", "'", "中", "文",
    "alpha", "beta", "gamma", "delta", "clip", "search", "meaning", "car", "automobile",
    "red", "fast", "a", "##b", "##c",
]
SYNONYMS = {"automobile": "car"}


def tables():
    rng = np.random.default_rng(20260)
    words = rng.normal(size=(len(VOCAB), HIDDEN)).astype(np.float32)
    for word, same in SYNONYMS.items():
        words[VOCAB.index(word)] = words[VOCAB.index(same)]
    types = rng.normal(size=(2, HIDDEN)).astype(np.float32)
    return words, types


def ids_input(name):
    return helper.make_tensor_value_info(name, TensorProto.INT64, [1, "n"])


def model(with_types, pooled):
    words, types = tables()
    inits = [helper.make_tensor("words", TensorProto.FLOAT, words.shape, words.flatten().tolist())]
    inputs = [ids_input("input_ids"), ids_input("attention_mask")]
    nodes = [helper.make_node("Gather", ["words", "input_ids"], ["word_rows"], axis=0)]
    hidden = "word_rows"
    if with_types:
        inputs.append(ids_input("token_type_ids"))
        inits.append(helper.make_tensor("types", TensorProto.FLOAT, types.shape, types.flatten().tolist()))
        nodes.append(helper.make_node("Gather", ["types", "token_type_ids"], ["type_rows"], axis=0))
        nodes.append(helper.make_node("Add", ["word_rows", "type_rows"], ["hidden"]))
        hidden = "hidden"
    nodes.append(helper.make_node("Identity", [hidden], ["last_hidden_state"]))
    outputs = [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, [1, "n", HIDDEN])]
    if pooled:
        inits.append(helper.make_tensor("first", TensorProto.INT64, [], [0]))
        nodes.append(helper.make_node("Gather", ["last_hidden_state", "first"], ["sentence_embedding"], axis=1))
        outputs.append(helper.make_tensor_value_info("sentence_embedding", TensorProto.FLOAT, [1, HIDDEN]))
    graph = helper.make_graph(nodes, "tiny_embedder", inputs, outputs, inits)
    made = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="vondo-tests")
    made.ir_version = 8
    onnx.checker.check_model(made)
    return made


def tokenizer(padding=None, truncation=None):
    special = {name: {"id": name, "ids": [VOCAB.index(name)], "tokens": [name]} for name in ("[CLS]", "[SEP]")}
    return {
        "version": "1.0",
        "truncation": truncation,
        "padding": padding,
        "added_tokens": [
            {"id": VOCAB.index(t), "content": t, "single_word": False, "lstrip": False, "rstrip": False,
             "normalized": False, "special": True}
            for t in ("[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]")
        ],
        "normalizer": {"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": True,
                       "strip_accents": None, "lowercase": True},
        "pre_tokenizer": {"type": "BertPreTokenizer"},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                       {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
            "pair": [],
            "special_tokens": special,
        },
        "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": True},
        "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                  "max_input_chars_per_word": 12, "vocab": {t: i for i, t in enumerate(VOCAB)}},
    }


def main():
    for name, with_types, pooled in (("typed", True, False), ("untyped", False, False), ("pooled", False, True)):
        os.makedirs(os.path.join(HERE, name), exist_ok=True)
        onnx.save(model(with_types, pooled), os.path.join(HERE, name, "model_quantized.onnx"))
    with open(os.path.join(HERE, "tokenizer.json"), "w") as f:
        json.dump(tokenizer(), f, indent=1, ensure_ascii=False)
    padded = tokenizer(padding={"strategy": {"Fixed": 16}, "direction": "Right", "pad_to_multiple_of": None,
                                "pad_id": 0, "pad_type_id": 1, "pad_token": "[PAD]"},
                       truncation={"direction": "Right", "max_length": 16, "strategy": "LongestFirst", "stride": 0})
    with open(os.path.join(HERE, "tokenizer-padded.json"), "w") as f:
        json.dump(padded, f, indent=1, ensure_ascii=False)


if __name__ == "__main__":
    main()
