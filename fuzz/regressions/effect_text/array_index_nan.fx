float4 M[2];
float4 F(float4 p : POSITION) : POSITION {
  return M[0.0 / 0.0];
}
technique T { pass P { VertexShader = compile vs_2_0 F(); } }
