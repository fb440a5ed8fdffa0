#!/usr/bin/python3
"""Writes an embedding model with the shape and cost of the shipped one, for the semantic-index benchmark.

Run with Debian's python (python3-onnx): /usr/bin/python3 bench/minilm_shape_model.py DIR
DIR gets `model_quantized.onnx` and the fixture tokenizer (testdata/embedder/tokenizer.json).

The model is a six-layer encoder of 384 numbers a token (twelve attention heads of 32, a feed-forward
layer of 1,536, layer normalisation and GELU), as the shipped sentence model is, with random weights:
its vectors mean nothing, but one embedding costs what a real one costs (in float, where the shipped
file is int8, so a little more). It takes input_ids, attention_mask and token_type_ids and answers
last_hidden_state [1, n, 384], which the embedder mean-pools.
"""
import os
import shutil
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

HIDDEN = 384
HEADS = 12
HEAD = HIDDEN // HEADS
FEED_FORWARD = 1536
LAYERS = 6
POSITIONS = 512
HERE = os.path.dirname(os.path.abspath(__file__))
TOKENIZER = os.path.join(HERE, "..", "testdata", "embedder", "tokenizer.json")


def main(out_dir):
    rng = np.random.default_rng(384)
    inits = []
    nodes = []

    def weight(name, shape, scale=0.05):
        inits.append(numpy_helper.from_array((rng.normal(size=shape) * scale).astype(np.float32), name))
        return name

    def const(name, values, dtype=np.int64):
        inits.append(numpy_helper.from_array(np.array(values, dtype=dtype), name))
        return name

    def node(op, inputs, name, **attrs):
        nodes.append(helper.make_node(op, inputs, [name], **attrs))
        return name

    vocab = 64
    ones = const("ones", np.ones(HIDDEN, dtype=np.float32), np.float32)
    zeros = const("zeros", np.zeros(HIDDEN, dtype=np.float32), np.float32)
    words = node("Gather", [weight("word_table", (vocab, HIDDEN)), "input_ids"], "word_rows", axis=0)
    types = node("Gather", [weight("type_table", (2, HIDDEN)), "token_type_ids"], "type_rows", axis=0)
    length = node("Gather", [node("Shape", ["input_ids"], "ids_shape"), const("one_index", 1)], "length", axis=0)
    positions = node("Range", [const("start", 0), length, const("step", 1)], "positions")
    places = node("Gather", [weight("position_table", (POSITIONS, HIDDEN)), positions], "position_rows", axis=0)
    summed = node("Add", [node("Add", [words, types], "word_type"), places], "embedded")
    x = node("LayerNormalization", [summed, ones, zeros], "x0", axis=-1, epsilon=1e-12)

    # Masked positions get a large negative score before the softmax.
    mask = node("Cast", ["attention_mask"], "mask_float", to=TensorProto.FLOAT)
    inverted = node("Sub", [const("one", 1.0, np.float32), mask], "mask_inverted")
    bias = node("Mul", [inverted, const("large", -10000.0, np.float32)], "mask_scaled")
    bias = node("Unsqueeze", [bias, const("mask_axes", [1, 2])], "mask_bias")
    split_shape = const("split_shape", [1, -1, HEADS, HEAD])
    merge_shape = const("merge_shape", [1, -1, HIDDEN])
    scale = const("scale", 1.0 / np.sqrt(HEAD), np.float32)

    for layer in range(LAYERS):
        p = f"l{layer}_"

        def dense(inp, name, rows, cols):
            product = node("MatMul", [inp, weight(p + name + "_w", (rows, cols))], p + name + "_mm")
            return node("Add", [product, weight(p + name + "_b", (cols,), 0.01)], p + name)

        def heads(inp, name, perm):
            return node("Transpose", [node("Reshape", [inp, split_shape], p + name + "_split")], p + name + "_heads", perm=perm)

        q = heads(dense(x, "q", HIDDEN, HIDDEN), "q", [0, 2, 1, 3])
        k = heads(dense(x, "k", HIDDEN, HIDDEN), "k", [0, 2, 3, 1])
        v = heads(dense(x, "v", HIDDEN, HIDDEN), "v", [0, 2, 1, 3])
        scores = node("Add", [node("Mul", [node("MatMul", [q, k], p + "qk"), scale], p + "scaled"), bias], p + "scores")
        probs = node("Softmax", [scores], p + "probs", axis=-1)
        context = node("Transpose", [node("MatMul", [probs, v], p + "context_heads")], p + "context_t", perm=[0, 2, 1, 3])
        context = node("Reshape", [context, merge_shape], p + "context")
        attended = node("Add", [x, dense(context, "out", HIDDEN, HIDDEN)], p + "attended")
        x = node("LayerNormalization", [attended, ones, zeros], p + "x1", axis=-1, epsilon=1e-12)
        inner = dense(x, "up", HIDDEN, FEED_FORWARD)
        # GELU: x * (1 + erf(x / sqrt 2)) / 2
        erf = node("Erf", [node("Mul", [inner, const(p + "r2", 1.0 / np.sqrt(2.0), np.float32)], p + "erf_in")], p + "erf")
        erf1 = node("Add", [erf, const(p + "one", 1.0, np.float32)], p + "erf1")
        gelu = node("Mul", [node("Mul", [inner, erf1], p + "g"), const(p + "half", 0.5, np.float32)], p + "gelu")
        fed = node("Add", [x, dense(gelu, "down", FEED_FORWARD, HIDDEN)], p + "fed")
        x = node("LayerNormalization", [fed, ones, zeros], p + "x2", axis=-1, epsilon=1e-12)

    nodes.append(helper.make_node("Identity", [x], ["last_hidden_state"]))
    ids = lambda name: helper.make_tensor_value_info(name, TensorProto.INT64, [1, "n"])
    graph = helper.make_graph(
        nodes,
        "encoder_shape",
        [ids("input_ids"), ids("attention_mask"), ids("token_type_ids")],
        [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, [1, "n", HIDDEN])],
        inits,
    )
    made = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], producer_name="vondo-bench")
    made.ir_version = 8
    onnx.checker.check_model(made)
    os.makedirs(out_dir, exist_ok=True)
    onnx.save(made, os.path.join(out_dir, "model_quantized.onnx"))
    shutil.copyfile(TOKENIZER, os.path.join(out_dir, "tokenizer.json"))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: minilm_shape_model.py DIR")
    main(sys.argv[1])
