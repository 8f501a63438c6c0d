float4 F(float4 p : POSITION) : POSITION {
  return p[1e400];
}
technique T { pass P { VertexShader = compile vs_2_0 F(); } }
